#include "harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace e2e {
namespace fs = std::filesystem;

namespace {

std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

void append_lines(std::string& pending, const char* data, std::size_t n, std::vector<Line>& out) {
  pending.append(data, n);
  std::size_t start = 0, nl;
  while ((nl = pending.find('\n', start)) != std::string::npos) {
    out.push_back({Clock::now(), pending.substr(start, nl - start)});
    start = nl + 1;
  }
  pending.erase(0, start);
}

}  // namespace

std::unique_ptr<Child> Child::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                    int fd3) {
  int out[2], err[2], wake[2];
  if (pipe2(out, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]), close(out[1]);
    return nullptr;
  }
  if (pipe2(wake, O_CLOEXEC) != 0) {
    close(out[0]), close(out[1]), close(err[0]), close(err[1]);
    return nullptr;
  }
  // Everything the child needs is made before the fork: between fork and
  // exec only async-signal-safe calls are allowed.
  std::string exe = argv[0];
  if (exe.find('/') == std::string::npos) {
    std::stringstream path(env_or("PATH", "/usr/bin:/bin"));
    std::string dir;
    while (std::getline(path, dir, ':')) {
      if (!dir.empty() && access((fs::path(dir) / argv[0]).c_str(), X_OK) == 0) {
        exe = (fs::path(dir) / argv[0]).string();
        break;
      }
    }
  }
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  pid_t parent = getpid();
  std::unique_ptr<Child> child(new Child());
  child->started_ = Clock::now();
  child->pid_ = fork();
  if (child->pid_ == 0) {
    // A test that dies takes its X server and program with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
    if (fd3 == 3) fcntl(3, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    else if (fd3 >= 0 && dup2(fd3, 3) < 0) _exit(127);
    execve(exe.c_str(), args.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (child->pid_ < 0) {
    close(out[0]), close(err[0]), close(wake[0]), close(wake[1]);
    return nullptr;
  }
  child->wake_fd_ = wake[1];
  child->wake_read_fd_ = wake[0];
  child->reader_ = std::thread([c = child.get(), o = out[0], e = err[0], w = wake[0]] {
    c->read_loop(o, e, w);
    close(o);
    close(e);
  });
  return child;
}

void Child::read_loop(int out_fd, int err_fd, int wake_fd) {
  std::string pending_out, pending_err;
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    pollfd fds[3] = {{out_open ? out_fd : -1, POLLIN, 0}, {err_open ? err_fd : -1, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int n = poll(fds, 3, 100);
    if (n < 0 && errno != EINTR) break;
    if (fds[2].revents) break;
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      std::lock_guard lock(mutex_);
      if (got <= 0) {
        (i == 0 ? out_open : err_open) = false;
        auto& pending = i == 0 ? pending_out : pending_err;
        if (!pending.empty()) (i == 0 ? out_ : err_).push_back({Clock::now(), pending});
        pending.clear();
      } else {
        append_lines(i == 0 ? pending_out : pending_err, buf, static_cast<std::size_t>(got), i == 0 ? out_ : err_);
      }
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

Child::~Child() {
  stop();
  if (wake_fd_ >= 0) {
    char c = 0;
    (void)!write(wake_fd_, &c, 1);
  }
  if (reader_.joinable()) reader_.join();
  if (wake_fd_ >= 0) close(wake_fd_);
  if (wake_read_fd_ >= 0) close(wake_read_fd_);
}

std::optional<int> Child::wait_exit(Clock::duration timeout) {
  auto deadline = Clock::now() + timeout;
  while (!reaped_) {
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      reaped_ = true;
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

bool Child::running() { return !wait_exit(0s).has_value(); }

void Child::stop() {
  if (pid_ <= 0 || reaped_) return;
  // Until the leader is reaped its group id cannot be reused, so signalling
  // the group reaches only processes started here (the program's helpers).
  auto ended = [&] {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  };
  kill(-pid_, SIGTERM);
  for (auto until = Clock::now() + 3s; !ended() && Clock::now() < until;) std::this_thread::sleep_for(10ms);
  kill(-pid_, SIGKILL);
  if (waitpid(pid_, &status_, 0) == pid_) reaped_ = true;
}

std::vector<Line> Child::err_lines() const {
  std::lock_guard lock(mutex_);
  return err_;
}

std::vector<Line> Child::out_lines() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::optional<Line> Child::wait_err_line(const std::function<bool(const std::string&)>& match,
                                         Clock::duration timeout, std::size_t from) {
  auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    for (std::size_t i = from; i < err_.size(); ++i)
      if (match(err_[i].text)) return err_[i];
    from = std::max(from, err_.size());
    if (closed_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (std::size_t i = from; i < err_.size(); ++i)
        if (match(err_[i].text)) return err_[i];
      return std::nullopt;
    }
  }
}

bool Child::wait_output_closed(Clock::duration timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return closed_; });
}

std::string Child::transcript() const {
  std::lock_guard lock(mutex_);
  std::string s;
  for (const auto& l : err_) s += "  stderr: " + l.text + "\n";
  for (const auto& l : out_) s += "  stdout: " + l.text + "\n";
  return s;
}

std::optional<std::string> run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                    Clock::duration timeout) {
  auto child = Child::start(argv, env);
  if (!child) return std::nullopt;
  auto code = child->wait_exit(timeout);
  if (!code || *code != 0) return std::nullopt;
  child->wait_output_closed(2s);
  std::string out;
  for (const auto& l : child->out_lines()) out += l.text + "\n";
  return out;
}

bool have_program(const std::string& name) {
  std::stringstream path(env_or("PATH", "/usr/bin:/bin"));
  std::string dir;
  while (std::getline(path, dir, ':'))
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  return false;
}

TempDir::TempDir() {
  std::string pattern = (fs::path(env_or("TMPDIR", "/tmp")) / "tobbin-e2e-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::unique_ptr<XServer> XServer::start(const fs::path& home, bool window_manager, std::string& error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return nullptr;
  }
  std::vector<std::string> env{"PATH=" + env_or("PATH", "/usr/bin:/bin")};
  // -displayfd: the server picks a free display itself and writes its number.
  auto xvfb = Child::start({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24", "-noreset"},
                           env, fds[1]);
  close(fds[1]);
  if (!xvfb) {
    close(fds[0]);
    error = "Xvfb could not be started";
    return nullptr;
  }
  std::string number;
  auto deadline = Clock::now() + 15s;
  while (Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char c;
      ssize_t n = read(fds[0], &c, 1);
      if (n <= 0 || c == '\n') break;
      number += c;
    } else if (!xvfb->running()) {
      break;
    }
  }
  close(fds[0]);
  if (number.empty()) {
    error = "Xvfb did not report a display:\n" + xvfb->transcript();
    return nullptr;
  }
  std::unique_ptr<XServer> server(new XServer());
  server->display_ = ":" + number;
  server->xvfb_ = std::move(xvfb);
  if (window_manager) {
    auto wm_env = server->tool_env();
    wm_env.push_back("HOME=" + home.string());
    wm_env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    wm_env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
    server->wm_ = Child::start({"openbox", "--sm-disable"}, wm_env);
    if (!server->wm_) {
      error = "openbox could not be started";
      return nullptr;
    }
    // openbox manages the screen once it has named itself on the root window.
    bool managing = false;
    for (auto until = Clock::now() + 15s; Clock::now() < until && server->wm_->running();) {
      auto out = run_tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, server->tool_env());
      if (out && out->find("window id #") != std::string::npos) {
        managing = true;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (!managing) {
      error = "openbox did not start:\n" + server->wm_->transcript();
      return nullptr;
    }
  }
  return server;
}

XServer::~XServer() {
  wm_.reset();
  xvfb_.reset();
}

std::vector<std::string> XServer::tool_env() const {
  return {"PATH=" + env_or("PATH", "/usr/bin:/bin"), "DISPLAY=" + display_, "LANG=C.UTF-8"};
}

std::vector<XWindow> find_windows(const XServer& x, const std::string& title) {
  std::vector<XWindow> found;
  auto tree = run_tool({"xwininfo", "-root", "-tree"}, x.tool_env());
  if (!tree) return found;
  static const std::regex entry(R"re(^\s*(0x[0-9a-f]+) "((?:[^"\\]|\\.)*)":)re");
  std::stringstream lines(*tree);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, entry) || m[2].str() != title) continue;
    XWindow w;
    w.id = std::stoul(m[1].str(), nullptr, 16);
    w.title = title;
    auto info = run_tool({"xwininfo", "-id", m[1].str()}, x.tool_env());
    if (!info) continue;
    auto number = [&](const char* key) {
      auto at = info->find(key);
      return at == std::string::npos ? 0 : std::atoi(info->c_str() + at + std::strlen(key));
    };
    w.x = number("Absolute upper-left X:");
    w.y = number("Absolute upper-left Y:");
    w.width = number("Width:");
    w.height = number("Height:");
    w.viewable = info->find("Map State: IsViewable") != std::string::npos;
    found.push_back(w);
  }
  return found;
}

std::optional<XWindow> wait_window(const XServer& x, const std::string& title, Clock::duration timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    for (const auto& w : find_windows(x, title))
      if (w.viewable) return w;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

std::size_t popups_shown(const XServer& x) {
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  std::size_t shown = 0;
  if (!xcb_connection_has_error(c)) {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
      const xcb_window_t* children = xcb_query_tree_children(tree);
      std::vector<xcb_get_window_attributes_cookie_t> cookies;
      for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
        cookies.push_back(xcb_get_window_attributes(c, children[i]));
      for (auto cookie : cookies) {
        // A window gone meanwhile answers with an error: not shown.
        if (auto* a = xcb_get_window_attributes_reply(c, cookie, nullptr)) {
          shown += a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE;
          free(a);
        }
      }
      free(tree);
    }
  }
  xcb_disconnect(c);
  return shown;
}

bool request_close(const XServer& x, unsigned long window) {
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const char* name = "_NET_CLOSE_WINDOW";
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  bool sent = false;
  if (reply) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = static_cast<xcb_window_t>(window);
    e.type = reply->atom;
    e.data.data32[0] = XCB_CURRENT_TIME;
    e.data.data32[1] = 2;  // from a pager or task bar
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto cookie = xcb_send_event_checked(c, 0, screen->root,
                                         XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                         reinterpret_cast<const char*>(&e));
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    sent = !error;
    free(error);
    free(reply);
  }
  xcb_disconnect(c);
  return sent;
}

std::optional<std::string> selection_text(const XServer& x, const std::string& selection, Clock::duration timeout) {
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return std::nullopt;
  }
  auto atom = [&](const std::string& name) -> xcb_atom_t {
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return a;
  };
  const xcb_atom_t which = atom(selection), utf8 = atom("UTF8_STRING"), into = atom("TOBBIN_E2E_SELECTION");
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // The owner writes its answer into a property of a window of ours.
  xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    screen->root_visual, 0, nullptr);
  xcb_convert_selection(c, window, which, utf8, into, XCB_CURRENT_TIME);
  xcb_flush(c);
  std::optional<std::string> text;
  bool answered = false;
  for (auto deadline = Clock::now() + timeout; !answered && Clock::now() < deadline;) {
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    if (!event) {
      if (xcb_connection_has_error(c)) break;
      std::this_thread::sleep_for(5ms);
      continue;
    }
    if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
      auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
      answered = true;
      if (notify->property != XCB_ATOM_NONE) {
        auto* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 1, window, notify->property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), nullptr);
        if (reply && reply->format == 8)
          text.emplace(static_cast<const char*>(xcb_get_property_value(reply)),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        free(reply);
      }
    }
    free(event);
  }
  xcb_destroy_window(c, window);
  xcb_disconnect(c);
  return text;
}

std::optional<Image> screenshot(const XServer& x, const fs::path& scratch) {
  fs::path file = scratch / "screen.ppm";
  if (!run_tool({"import", "-window", "root", "-depth", "8", "ppm:" + file.string()}, x.tool_env(), 20s)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int maxval = 0;
  Image image;
  in >> magic >> image.width >> image.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255 || image.width <= 0 || image.height <= 0) return std::nullopt;
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
  if (!in) return std::nullopt;
  return image;
}

std::optional<Report> parse_report(const Line& line) {
  static constexpr std::string_view kPrefix = "[tobbin] JS error in ";
  static constexpr std::string_view kMark = ": e2e ";
  std::string_view text = line.text;
  if (text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  auto mark = text.find(kMark);
  if (mark == std::string_view::npos) return std::nullopt;
  json body = json::parse(text.substr(mark + kMark.size()), nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return Report{std::string(text.substr(0, mark)), std::move(body), line.at};
}

std::vector<Report> reports(const Child& program) {
  std::vector<Report> out;
  for (const auto& line : program.err_lines())
    if (auto r = parse_report(line)) out.push_back(std::move(*r));
  return out;
}

void make_program_folders(const fs::path& root) {
  for (const char* sub : {"home", "run", "data"}) fs::create_directories(root / sub);
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(root / "data", fs::perms::owner_all, fs::perm_options::replace);
}

Session::Session(bool window_manager) {
  make_program_folders(temp_.path());
  x_ = XServer::start(temp_.path() / "home", window_manager, error_);
  if (!x_ && error_.empty()) error_ = "the X server did not start";
}

void Session::write_store(const json& doc) {
  std::ofstream(store_path(), std::ios::binary) << doc.dump(2);
}

std::optional<json> Session::read_store() const {
  std::ifstream in(store_path(), std::ios::binary);
  if (!in) return std::nullopt;
  json doc = json::parse(in, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

std::vector<std::string> program_env(const fs::path& root, const XServer& x, const std::optional<fs::path>& tobbin_dir) {
  return {
      "PATH=" + env_or("PATH", "/usr/bin:/bin"),
      "LANG=C.UTF-8",
      "DISPLAY=" + x.display(),
      "GDK_BACKEND=x11",
      "WEBKIT_DISABLE_COMPOSITING_MODE=1",
      "NO_AT_BRIDGE=1",
      "HOME=" + (root / "home").string(),
      "XDG_CONFIG_HOME=" + (root / "home/.config").string(),
      "XDG_CACHE_HOME=" + (root / "home/.cache").string(),
      "XDG_DATA_HOME=" + (root / "home/.local/share").string(),
      "XDG_RUNTIME_DIR=" + (root / "run").string(),
      // No session bus: nothing of the desktop is reached, and none is
      // started on the program's behalf.
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "run/no-bus").string(),
      "GSETTINGS_BACKEND=memory",
      // Whatever the program tries to reach beyond loopback (an update
      // check, say) goes to a closed local port and fails at once.
      "http_proxy=http://127.0.0.1:9",
      "https_proxy=http://127.0.0.1:9",
      "HTTPS_PROXY=http://127.0.0.1:9",
      "ALL_PROXY=http://127.0.0.1:9",
      "no_proxy=127.0.0.1,localhost",
      "TOBBIN_DIR=" + (tobbin_dir ? *tobbin_dir : root / "data").string(),
  };
}

Child& Session::launch(const std::string& exe, const std::vector<std::string>& env) {
  program_ = Child::start({exe}, env);
  if (!program_) throw std::runtime_error("could not start " + exe);
  return *program_;
}

std::optional<Report> Session::wait_report(std::string_view label, std::string_view kind, Clock::duration timeout) {
  auto line = program_->wait_err_line(
      [&](const std::string& text) {
        auto r = parse_report({Clock::now(), text});
        return r && r->label == label && r->body.value("kind", "") == kind;
      },
      timeout);
  if (!line) return std::nullopt;
  return parse_report(*line);
}

}  // namespace e2e
