/*
 * Runs the tests' outside processes on Linux. Child forks a program into its own process group
 * with pipes for its output. Its reader thread splits that output into timestamped lines under a
 * mutex and wakes waiters through a condition variable. Stopping kills the group, and the
 * destructor then wakes the reader through a pipe and joins it. XServer starts Xvfb, reads the
 * display number Xvfb writes on descriptor 3, and when asked starts openbox, polling xprop until
 * it manages the screen. EnvVar and ProcessStateGuard restore environment variables and the
 * working folder at the end of a scope.
 */
#include "testkit.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

// The process environment, read by current_environment.
extern char** environ;

namespace testkit {
namespace fs = std::filesystem;

namespace {

// The pointers point into v's strings, so v must outlive the result unchanged. The trailing null
// ends the array as execve requires.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// An empty value counts as unset.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Completed lines go to out and a partial line stays in pending. For example, pending "ab" plus
// "c\nde" yields "abc" and leaves "de".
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
  // Close-on-exec keeps these pipes out of every other program this process starts. In the child,
  // dup2 onto 0 to 2 clears the flag for the copies it keeps.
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
  // A name without a slash is searched for in PATH. If no directory has it, exe stays the bare
  // name, execve fails and the child exits with 127.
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
  // Taken before the fork so the child can tell whether the parent died before prctl took effect.
  pid_t parent = getpid();
  std::unique_ptr<Child> child(new Child());
  child->started_ = Clock::now();
  child->pid_ = fork();
  if (child->pid_ == 0) {
    // A test that dies takes its X server and program with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent is already gone, the death signal will never come, so the child quits.
    if (getppid() != parent) _exit(127);
    // Its own group lets stop signal the program and its helpers together as -pid.
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and ignored dispositions survive exec, so both are reset for the program.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
    if (fd3 == 3) fcntl(3, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    else if (fd3 >= 0 && dup2(fd3, 3) < 0) _exit(127);
    execve(exe.c_str(), args.data(), envp.data());
    _exit(127);
  }
  // Without the parent's copies of the write ends, the reader sees end of file once the child side
  // closes them.
  close(out[1]);
  close(err[1]);
  if (child->pid_ < 0) {
    close(out[0]), close(err[0]), close(wake[0]), close(wake[1]);
    return nullptr;
  }
  child->wake_fd_ = wake[1];
  child->wake_read_fd_ = wake[0];
  // The thread keeps a raw pointer; the destructor joins it before the Child goes away.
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
    // poll skips entries whose descriptor is -1, so a closed stream drops out of the wait.
    pollfd fds[3] = {{out_open ? out_fd : -1, POLLIN, 0}, {err_open ? err_fd : -1, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    // The 100 ms timeout makes poll return at least that often even when nothing arrives.
    int n = poll(fds, 3, 100);
    if (n < 0 && errno != EINTR) break;
    // A byte on the wake pipe ends the loop at once, even if output is still pending.
    if (fds[2].revents) break;
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      std::lock_guard lock(mutex_);
      // End of file or a read error closes the stream, and an unfinished last line is kept as a
      // line of its own.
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
  // closed_ is set both when both streams ended and when the reader was woken, and waiters stop on
  // either.
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

Child::~Child() {
  // Stopping first ends the program, so its pipes close.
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
    // ECHILD means there is nothing left to reap, which also counts as ended.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      reaped_ = true;
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // Polls every 10 ms until the deadline; a zero timeout checks once, which is what running
    // uses.
    std::this_thread::sleep_for(10ms);
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  // A SIGKILL (9) gives 137.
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
    // WNOWAIT observes the end without reaping, so the leader stays a zombie and keeps the group
    // id reserved during the grace period.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  };
  kill(-pid_, SIGTERM);
  for (auto until = Clock::now() + 3s; !ended() && Clock::now() < until;) std::this_thread::sleep_for(10ms);
  // SIGKILL goes to the whole group even when the leader ended, catching helpers that ignored
  // SIGTERM; the blocking waitpid then reaps.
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

std::optional<Line> Child::wait_line(const std::vector<Line>& lines,
                                     const std::function<bool(const std::string&)>& match, Clock::duration timeout,
                                     std::size_t from) {
  // lines is out_ or err_, and it is only read while mutex_ is held.
  auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    for (std::size_t i = from; i < lines.size(); ++i)
      if (match(lines[i].text)) return lines[i];
    // Lines already checked are skipped on the next pass.
    from = std::max(from, lines.size());
    if (closed_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // The deadline passed, but lines may have arrived just before it; they get one last check.
      for (std::size_t i = from; i < lines.size(); ++i)
        if (match(lines[i].text)) return lines[i];
      return std::nullopt;
    }
  }
}

std::optional<Line> Child::wait_err_line(const std::function<bool(const std::string&)>& match,
                                         Clock::duration timeout, std::size_t from) {
  return wait_line(err_, match, timeout, from);
}

std::optional<Line> Child::wait_out_line(const std::function<bool(const std::string&)>& match,
                                         Clock::duration timeout, std::size_t from) {
  return wait_line(out_, match, timeout, from);
}

bool Child::wait_output_closed(Clock::duration timeout) {
  std::unique_lock lock(mutex_);
  // The predicate form returns closed_, so a spurious wakeup cannot end the wait early.
  return changed_.wait_for(lock, timeout, [&] { return closed_; });
}

std::string Child::transcript() const {
  std::lock_guard lock(mutex_);
  std::string s;
  // All standard-error lines come before all standard-output lines, not in the order they were
  // read.
  for (const auto& l : err_) s += "  stderr: " + l.text + "\n";
  for (const auto& l : out_) s += "  stdout: " + l.text + "\n";
  return s;
}

std::optional<std::string> run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                    Clock::duration timeout) {
  auto child = Child::start(argv, env);
  if (!child) return std::nullopt;
  auto code = child->wait_exit(timeout);
  // On a timeout the child is still running; destroying it stops its group.
  if (!code || *code != 0) return std::nullopt;
  // Waits for the reader to take in the last output before it is collected.
  child->wait_output_closed(2s);
  std::string out;
  for (const auto& l : child->out_lines()) out += l.text + "\n";
  return out;
}

bool have_program(const std::string& name) {
  // The same PATH search that Child::start uses.
  std::stringstream path(env_or("PATH", "/usr/bin:/bin"));
  std::string dir;
  while (std::getline(path, dir, ':'))
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  return false;
}

std::unique_ptr<XServer> XServer::start(const fs::path& home, bool window_manager, std::string& error) {
  Options options;
  options.window_manager = window_manager;
  return start(home, options, error);
}

std::unique_ptr<XServer> XServer::start(const fs::path& home, const Options& options, std::string& error) {
  int fds[2];
  // fds[1] becomes Xvfb's descriptor 3; close-on-exec keeps it out of other children.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return nullptr;
  }
  std::vector<std::string> env{"PATH=" + env_or("PATH", "/usr/bin:/bin")};
  // -displayfd: the server picks a free display itself and writes its number.
  std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", options.screen, "-noreset"};
  argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
  auto xvfb = Child::start(argv, env, fds[1]);
  // With the parent's copy closed, reading sees end of file if Xvfb exits without writing a
  // number.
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
    // Read one byte at a time up to the newline, within 15 s; when nothing is ready and Xvfb has
    // exited, stop waiting.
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
  // A reported "1" becomes display ":1".
  server->display_ = ":" + number;
  server->xvfb_ = std::move(xvfb);
  if (options.window_manager) {
    // openbox reads its configuration and cache from the given home folder.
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
    // Polls every 20 ms, for up to 15 s or until openbox exits.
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
  // openbox stops before the server it is connected to.
  wm_.reset();
  xvfb_.reset();
}

std::vector<std::string> XServer::tool_env() const {
  return {"PATH=" + env_or("PATH", "/usr/bin:/bin"), "DISPLAY=" + display_, "LANG=C.UTF-8"};
}

std::uint64_t start_time_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces or ')', so fields are counted after the last
  // ')', skipping it and the space. Reading fields 3 to 22 leaves the start time, field 22, in
  // field.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) rest >> field;
  return std::stoull(field);
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

EnvVar::EnvVar(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Remembers the earlier value, so the destructor puts it back or unsets a variable that did not
  // exist.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

EnvVar::~EnvVar() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ProcessStateGuard::ProcessStateGuard() : environment_(current_environment()) {
  std::error_code ec;
  // On failure directory_ stays empty, and the destructor then leaves the working folder as it is.
  directory_ = fs::current_path(ec);
}

ProcessStateGuard::~ProcessStateGuard() {
  // Variables added during the scope are unset, and changed or removed ones are set back. Saved
  // entries without '=' are skipped.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::map<std::string, std::string> saved;
  for (const auto& entry : environment_) {
    auto eq = entry.find('=');
    if (eq != std::string::npos) saved[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& entry : current_environment()) {
    std::string name = name_of(entry);
    if (!saved.count(name)) ::unsetenv(name.c_str());
  }
  for (const auto& [name, value] : saved) {
    const char* now = std::getenv(name.c_str());
    // setenv runs only for a value that differs or is missing.
    if (!now || value != now) ::setenv(name.c_str(), value.c_str(), 1);
  }
  if (!directory_.empty()) {
    std::error_code ec;
    // A failure to change back is ignored.
    fs::current_path(directory_, ec);
  }
}

}  // namespace testkit
