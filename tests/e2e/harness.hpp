#pragma once
// Running the real program under a private X server, for the end-to-end tests
// and the start-up benchmark: child processes whose output is read into
// lines, Xvfb (and openbox), window look-ups through the X utilities,
// screenshots, and the reports of the test pages.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Line {
  Clock::time_point at;  // when the line was read
  std::string text;      // without its line feed
};

// A child process in a process group of its own. Standard input is
// /dev/null; standard output and standard error are read into lines.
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
  // The first standard-error line at index `from` or later that matches.
  std::optional<Line> wait_err_line(const std::function<bool(const std::string&)>& match, Clock::duration timeout,
                                    std::size_t from = 0);
  // Waits until both streams are closed (for short-lived tools).
  bool wait_output_closed(Clock::duration timeout);
  // Everything read so far, for failure messages.
  std::string transcript() const;

 private:
  Child() = default;
  void read_loop(int out_fd, int err_fd, int wake_fd);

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

// A folder under the system's temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A private Xvfb on a free display, and optionally openbox managing it.
class XServer {
 public:
  // Null, with the reason in `error`, when the server or the window manager
  // did not come up. `home` is openbox's home folder.
  static std::unique_ptr<XServer> start(const std::filesystem::path& home, bool window_manager, std::string& error);
  ~XServer();

  const std::string& display() const { return display_; }
  // The environment for X tools run against this server.
  std::vector<std::string> tool_env() const;

 private:
  std::string display_;
  std::unique_ptr<Child> xvfb_, wm_;
};

struct XWindow {
  unsigned long id = 0;
  std::string title;
  bool viewable = false;
  int x = 0, y = 0;  // absolute position of the inner area
  int width = 0, height = 0;
};

// Top-level or reparented windows whose title is exactly `title`.
std::vector<XWindow> find_windows(const XServer& x, const std::string& title);
// The first viewable window of that title within `timeout`.
std::optional<XWindow> wait_window(const XServer& x, const std::string& title, Clock::duration timeout);

// How many pop-ups (menus and the like: viewable override-redirect windows)
// the screen shows; none when the server cannot be reached.
std::size_t popups_shown(const XServer& x);

// Asks the window manager to close `window`, as a task bar does
// (_NET_CLOSE_WINDOW); the manager then asks the client to close it.
bool request_close(const XServer& x, unsigned long window);

// The text a client offers as the X selection `selection` ("PRIMARY" or
// "CLIPBOARD"), asked for as UTF-8; none when nobody owns it, the owner
// refuses, or no answer comes within `timeout`.
std::optional<std::string> selection_text(const XServer& x, const std::string& selection,
                                          Clock::duration timeout = 2s);

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // 3 bytes a pixel, rows top to bottom
  const unsigned char* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// The whole screen, through ImageMagick's import.
std::optional<Image> screenshot(const XServer& x, const std::filesystem::path& scratch);

// A line of a test page: "[tobbin] JS error in <label>: e2e <json>".
struct Report {
  std::string label;
  json body;
  Clock::time_point at;
};
std::optional<Report> parse_report(const Line& line);
std::vector<Report> reports(const Child& program);

// The program's environment: only the folders under `root` ("home", "run",
// "data" unless `tobbin_dir` names another data folder) and the display.
std::vector<std::string> program_env(const std::filesystem::path& root, const XServer& x,
                                     const std::optional<std::filesystem::path>& tobbin_dir = {});
// Makes the folders that program_env names under `root`.
void make_program_folders(const std::filesystem::path& root);

// One run of the program (or of any program that writes the same lines):
// a temporary home and data folder, a private X server, the process.
class Session {
 public:
  explicit Session(bool window_manager = false);
  // Empty when the X server came up; otherwise why not.
  const std::string& error() const { return error_; }

  XServer& x() { return *x_; }
  const std::filesystem::path& root() const { return temp_.path(); }
  std::filesystem::path data_dir() const { return temp_.path() / "data"; }
  std::filesystem::path store_path() const { return data_dir() / "settings.json"; }

  void write_store(const json& doc);
  // The parsed store; none when it is missing or not JSON.
  std::optional<json> read_store() const;

  std::vector<std::string> program_env(const std::optional<std::filesystem::path>& tobbin_dir = {}) const {
    return e2e::program_env(root(), *x_, tobbin_dir);
  }
  Child& launch(const std::string& exe) { return launch(exe, program_env()); }
  Child& launch(const std::string& exe, const std::vector<std::string>& env);
  Child& program() { return *program_; }

  // The first report of `label` whose kind is `kind`, within `timeout`.
  std::optional<Report> wait_report(std::string_view label, std::string_view kind, Clock::duration timeout);

 private:
  TempDir temp_;
  std::string error_;
  std::unique_ptr<XServer> x_;
  std::unique_ptr<Child> program_;
};

}  // namespace e2e
