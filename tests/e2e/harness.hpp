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

#include "testkit.hpp"

namespace e2e {

using json = nlohmann::json;
using Clock = testkit::Clock;
using namespace std::chrono_literals;

// Child processes, short-lived tools and the private X server come from the
// shared test kit.
using testkit::Child;
using testkit::have_program;
using testkit::Line;
using testkit::run_tool;
using testkit::XServer;

// A folder under the system's temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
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

// Runs xdotool with `args` on the display of `x`; whether it succeeded.
bool xdotool(const XServer& x, const std::vector<std::string>& args);
// Puts the pointer at (px, py) on the screen of `x`.
bool pointer_to(const XServer& x, int px, int py);

// Asks the window manager to close `window`, as a task bar does
// (_NET_CLOSE_WINDOW); the manager then asks the client to close it.
bool request_close(const XServer& x, unsigned long window);

// The text a client offers as the X selection `selection` ("PRIMARY" or
// "CLIPBOARD"), asked for as UTF-8; none when nobody owns it, the owner
// refuses, or no answer comes within `timeout`.
std::optional<std::string> selection_text(const XServer& x, const std::string& selection,
                                          Clock::duration timeout = 2s);

// A window over the whole screen for as long as this lives, placed by no
// window manager (override-redirect): every window under it is fully covered.
class ScreenCover {
 public:
  explicit ScreenCover(const XServer& x);
  ~ScreenCover();
  ScreenCover(const ScreenCover&) = delete;
  ScreenCover& operator=(const ScreenCover&) = delete;
  // Whether the cover was made and mapped.
  bool shown() const { return shown_; }

 private:
  void* connection_ = nullptr;  // xcb_connection_t
  bool shown_ = false;
};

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
// The same with the display given as its variables ("WAYLAND_DISPLAY=…").
std::vector<std::string> program_env(const std::filesystem::path& root, const std::vector<std::string>& display,
                                     const std::optional<std::filesystem::path>& tobbin_dir = {});
// A file's whole content; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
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
