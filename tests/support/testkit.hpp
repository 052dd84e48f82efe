#pragma once
// What the tests share for the world outside the test process: child
// processes whose output is read into lines, private X servers (with openbox
// when asked), and guards that put back the environment and the working
// folder a test changed.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Line {
  Clock::time_point at;  // when the line was read
  std::string text;      // without its line feed
};

// A child process in a process group of its own, killed with the test.
// Standard input is /dev/null; standard output and standard error are read
// into lines.
class Child {
 public:
  // `argv[0]` is looked up in PATH; `env` is the whole environment.
  // `fd3`, when given, is passed to the child as its descriptor 3.
  // Null when the process could not be started.
  static std::unique_ptr<Child> start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                      int fd3 = -1);
  ~Child();  // stops the process group

  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }

  // The exit code (128 + the signal for a killed process), once it ended
  // within `timeout`.
  std::optional<int> wait_exit(Clock::duration timeout);
  bool running();
  // SIGTERM to the group, SIGKILL after a short grace; then reaped.
  void stop();

  std::vector<Line> err_lines() const;
  std::vector<Line> out_lines() const;
  // The first standard-error (or standard-output) line at index `from` or
  // later that matches.
  std::optional<Line> wait_err_line(const std::function<bool(const std::string&)>& match, Clock::duration timeout,
                                    std::size_t from = 0);
  std::optional<Line> wait_out_line(const std::function<bool(const std::string&)>& match, Clock::duration timeout,
                                    std::size_t from = 0);
  // Waits until both streams are closed (for short-lived tools).
  bool wait_output_closed(Clock::duration timeout);
  // Everything read so far, for failure messages.
  std::string transcript() const;

 private:
  Child() = default;
  void read_loop(int out_fd, int err_fd, int wake_fd);
  std::optional<Line> wait_line(const std::vector<Line>& lines, const std::function<bool(const std::string&)>& match,
                                Clock::duration timeout, std::size_t from);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  Clock::time_point started_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> out_, err_;
  bool closed_ = false;
  int wake_fd_ = -1;  // write end: tells the reader to stop
  int wake_read_fd_ = -1;
  std::thread reader_;
};

// Runs a short-lived tool to its end; its standard output, or none when it
// failed or took longer than `timeout`.
std::optional<std::string> run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                    Clock::duration timeout = 10s);

// Whether an executable of that name is on PATH.
bool have_program(const std::string& name);

// This process's environment now, as a child's whole environment.
std::vector<std::string> current_environment();

// A process's start time (clock ticks after boot), read from /proc apart from
// the program's own reading of it.
std::uint64_t start_time_of(pid_t pid);

// A private Xvfb on a free display, and optionally openbox managing it.
class XServer {
 public:
  struct Options {
    bool window_manager = false;
    std::string screen = "1280x1024x24";
    std::vector<std::string> extra_args;  // for Xvfb
  };
  // Null, with the reason in `error`, when the server or the window manager
  // did not come up. `home` is openbox's home folder.
  static std::unique_ptr<XServer> start(const std::filesystem::path& home, bool window_manager, std::string& error);
  static std::unique_ptr<XServer> start(const std::filesystem::path& home, const Options& options,
                                        std::string& error);
  ~XServer();

  const std::string& display() const { return display_; }
  // The environment for X tools run against this server.
  std::vector<std::string> tool_env() const;

 private:
  std::string display_;
  std::unique_ptr<Child> xvfb_, wm_;
};

// Sets (or, with none, unsets) an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(std::string name, const std::optional<std::string>& value);
  ~EnvVar();
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Puts back, at the end of a scope, every environment variable and the
// working folder as they were at its start, whatever the test changed.
class ProcessStateGuard {
 public:
  ProcessStateGuard();
  ~ProcessStateGuard();
  ProcessStateGuard(const ProcessStateGuard&) = delete;
  ProcessStateGuard& operator=(const ProcessStateGuard&) = delete;

 private:
  std::vector<std::string> environment_;
  std::filesystem::path directory_;
};

}  // namespace testkit
