/*
 * Drives a real program under a private X server for end-to-end tests. Window look-ups parse the
 * text output of xwininfo, while pop-up counts, close requests and selection reads each open their
 * own xcb connection to the server's display and close it before returning; the screen cover keeps
 * its connection until it is destroyed. Screenshots go through import into a PPM file and are read
 * back as raw RGB. Report lines on the program's standard error end in JSON that parse_report
 * turns into a Report. A Session makes its home, run and data folders before it starts the X
 * server; program_env and launch need that server to be up, and wait_report needs launch to have
 * run.
 */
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
#include <iterator>
#include <regex>
#include <sstream>

namespace e2e {
namespace fs = std::filesystem;

namespace {

// A variable that is unset and one set to the empty string both give the fallback.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp rewrites the six trailing X characters in place, which is why it is given the string's
  // own mutable buffer.
  std::string pattern = (fs::path(env_or("TMPDIR", "/tmp")) / "tobbin-e2e-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing, and a removal that fails is
  // dropped silently.
  fs::remove_all(path_, ec);
}

std::vector<XWindow> find_windows(const XServer& x, const std::string& title) {
  std::vector<XWindow> found;
  // One run lists every window with its id and quoted title. Each window whose title matches needs
  // a second xwininfo run to get its geometry and map state.
  auto tree = run_tool({"xwininfo", "-root", "-tree"}, x.tool_env());
  if (!tree) return found;
  // Group 1 is the hex id and group 2 the text between the quotes, where backslash escapes are
  // allowed. A line such as `  0x400007 "Drag source": (...)` matches with id 0x400007.
  static const std::regex entry(R"re(^\s*(0x[0-9a-f]+) "((?:[^"\\]|\\.)*)":)re");
  std::stringstream lines(*tree);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, entry) || m[2].str() != title) continue;
    XWindow w;
    // Base 16 accepts the 0x prefix, so "0x400007" gives 4194311.
    w.id = std::stoul(m[1].str(), nullptr, 16);
    w.title = title;
    auto info = run_tool({"xwininfo", "-id", m[1].str()}, x.tool_env());
    // When the second run gives nothing, the window is left out rather than reported with zero
    // geometry.
    if (!info) continue;
    // Reads the integer right after the first place the key appears, and gives 0 when the key is
    // missing. atoi skips the spaces that follow the colon.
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

// Polls every 50 ms. The deadline is checked only after a search, so even a zero timeout makes one
// attempt.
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
  // xcb_connect returns a connection object even when it fails, so it is disconnected on every
  // path.
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  std::size_t shown = 0;
  if (!xcb_connection_has_error(c)) {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
      const xcb_window_t* children = xcb_query_tree_children(tree);
      // Every attribute request is sent before any reply is awaited, so the round trips overlap
      // instead of costing one per child.
      std::vector<xcb_get_window_attributes_cookie_t> cookies;
      for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
        cookies.push_back(xcb_get_window_attributes(c, children[i]));
      for (auto cookie : cookies) {
        // A window gone meanwhile answers with an error: not shown.
        if (auto* a = xcb_get_window_attributes_reply(c, cookie, nullptr)) {
          // Only direct children of the root are counted: those that bypass the window manager and
          // are viewable. The bool adds 0 or 1.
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

ScreenCover::ScreenCover(const XServer& x) {
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  // The connection is stored even when it failed, because the destructor disconnects it either
  // way.
  connection_ = c;
  if (xcb_connection_has_error(c)) return;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  // The values follow the order of the mask bits: the background pixel first, then
  // override-redirect set to 1.
  const uint32_t values[] = {screen->black_pixel, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                    screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  // The check flushes the queued create and map requests and waits until the server has handled
  // the map, so shown_ is settled when the constructor returns.
  xcb_generic_error_t* error = xcb_request_check(c, xcb_map_window_checked(c, window));
  shown_ = !error;
  free(error);
}

// Closing the connection makes the server destroy the cover window along with the client's other
// resources.
ScreenCover::~ScreenCover() { xcb_disconnect(static_cast<xcb_connection_t*>(connection_)); }

bool xdotool(const XServer& x, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Only whether run_tool gave a result counts; xdotool's output is discarded.
  return run_tool(argv, x.tool_env()).has_value();
}

bool pointer_to(const XServer& x, int px, int py) {
  return xdotool(x, {"mousemove", std::to_string(px), std::to_string(py)});
}

bool request_close(const XServer& x, unsigned long window) {
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const char* name = "_NET_CLOSE_WINDOW";
  // only_if_exists is 0, so the atom is created if the server does not know it yet. A null reply
  // leaves sent false.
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
    // EWMH asks for the message to go to the root with these masks, so a manager that selects
    // substructure redirect on the root receives it. sent reports only that the server accepted
    // the event.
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
  // Interning that fails gives XCB_ATOM_NONE. The name of `into` only chooses the property the
  // owner is told to write.
  const xcb_atom_t which = atom(selection), utf8 = atom("UTF8_STRING"), into = atom("TOBBIN_E2E_SELECTION");
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // The owner writes its answer into a property of a window of ours.
  xcb_window_t window = xcb_generate_id(c);
  // This 1×1 input-only window is never mapped. It only has to exist, to receive the
  // SelectionNotify and hold the property.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    screen->root_visual, 0, nullptr);
  // CURRENT_TIME asks for whatever the owner holds now. The flush sends the request before polling
  // starts.
  xcb_convert_selection(c, window, which, utf8, into, XCB_CURRENT_TIME);
  xcb_flush(c);
  std::optional<std::string> text;
  bool answered = false;
  // Polls without blocking and sleeps 5 ms between polls, so the deadline holds. The loop ends at
  // the first SelectionNotify, at the deadline, or when the connection breaks; every other event
  // is freed and ignored.
  for (auto deadline = Clock::now() + timeout; !answered && Clock::now() < deadline;) {
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    if (!event) {
      if (xcb_connection_has_error(c)) break;
      std::this_thread::sleep_for(5ms);
      continue;
    }
    // The top bit of response_type marks events that another client sent with SendEvent, and that
    // is how owners deliver SelectionNotify, so the bit is masked off.
    if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
      auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
      answered = true;
      // A property of NONE means the conversion was refused, and text stays empty.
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
  // import gets up to 20 s. -depth 8 keeps maxval at 255, which the header check requires.
  if (!run_tool({"import", "-window", "root", "-depth", "8", "ppm:" + file.string()}, x.tool_env(), 20s)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int maxval = 0;
  Image image;
  in >> magic >> image.width >> image.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255 || image.width <= 0 || image.height <= 0) return std::nullopt;
  // A 1024×768 screen needs 1024 × 768 × 3 = 2359296 bytes. A shorter file fails the read and
  // gives none.
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
  if (!in) return std::nullopt;
  return image;
}

std::optional<Report> parse_report(const Line& line) {
  static constexpr std::string_view kPrefix = "[tobbin] JS error in ";
  static constexpr std::string_view kMark = ": e2e ";
  std::string_view text = line.text;
  // For example, `[tobbin] JS error in disk: e2e {"kind":"ready"}` gives the label "disk" and the
  // body {"kind":"ready"}. The label runs up to the first ": e2e ".
  if (text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  auto mark = text.find(kMark);
  if (mark == std::string_view::npos) return std::nullopt;
  // With exceptions off, bad JSON becomes a discarded value instead of a throw. Valid JSON that is
  // not an object, such as a bare number, is rejected as well.
  json body = json::parse(text.substr(mark + kMark.size()), nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  // at is copied from the line, so it is when the line was read, not when it was parsed.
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
  // run and data get mode 0700, replacing whatever the umask gave; home keeps its default mode.
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(root / "data", fs::perms::owner_all, fs::perm_options::replace);
}

Session::Session(bool window_manager) {
  make_program_folders(temp_.path());
  x_ = XServer::start(temp_.path() / "home", window_manager, error_);
  // XServer::start may fill error_ itself; this message only covers a failure it left unexplained.
  if (!x_ && error_.empty()) error_ = "the X server did not start";
}

void Session::write_store(const json& doc) {
  // The temporary stream flushes and closes at the end of the statement. A failure to open or
  // write is not reported.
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
  // GDK_BACKEND=x11 keeps GTK on the private X display rather than any other backend.
  return program_env(root, {"DISPLAY=" + x.display(), "GDK_BACKEND=x11"}, tobbin_dir);
}

std::vector<std::string> program_env(const fs::path& root, const std::vector<std::string>& display,
                                     const std::optional<fs::path>& tobbin_dir) {
  std::vector<std::string> env = {
      "PATH=" + env_or("PATH", "/usr/bin:/bin"),
      "LANG=C.UTF-8",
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
  env.insert(env.end(), display.begin(), display.end());
  return env;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened leaves both iterators at end, which gives an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Child& Session::launch(const std::string& exe, const std::vector<std::string>& env) {
  // A new launch replaces program_, which destroys the Child of any earlier launch.
  program_ = Child::start({exe}, env);
  if (!program_) throw std::runtime_error("could not start " + exe);
  return *program_;
}

// The predicate parses each line with the current time only to decide whether it matches. The
// matching line is then parsed again, so the Report carries the time the line itself was read.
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
