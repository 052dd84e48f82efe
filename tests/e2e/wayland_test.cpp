// The real program on a headless Wayland compositor (weston), with and
// without Xwayland beside it: the open-applications list is unavailable,
// since native Wayland windows cannot be seen through X, and the window
// holds no menu bar.
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

constexpr auto kStart = 30s;

// A private headless weston; its socket in `runtime`, and the display of
// its Xwayland when asked for one.
class Weston {
 public:
  Weston(const fs::path& root, bool xwayland) {
    std::vector<std::string> argv = {"weston", "--backend=headless-backend.so", "--no-config", "--idle-time=0",
                                     "--socket=" + socket_, "--width=1024", "--height=768"};
    if (xwayland) argv.push_back("--xwayland");
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (root / "home").string(),
                                    "XDG_RUNTIME_DIR=" + (root / "run").string()};
    process_ = Child::start(argv, env);
    if (!process_) {
      error_ = "weston could not be started";
      return;
    }
    // It names the X display once it listens for X clients; the Wayland
    // socket is there once it listens for its own.
    if (xwayland) {
      constexpr std::string_view mark = "xserver listening on display ";
      auto line = process_->wait_err_line(
          [&](const std::string& text) { return text.find(mark) != std::string::npos; }, kStart);
      if (!line) {
        error_ = "Xwayland did not come up: " + process_->transcript();
        return;
      }
      x_display_ = line->text.substr(line->text.find(mark) + mark.size());
    }
    const fs::path socket = root / "run" / socket_;
    for (auto until = Clock::now() + kStart; !fs::exists(socket) && Clock::now() < until;)
      std::this_thread::sleep_for(10ms);
    if (!fs::exists(socket)) error_ = "weston did not come up: " + process_->transcript();
  }
  const std::string& error() const { return error_; }
  const std::string& socket() const { return socket_; }
  const std::string& x_display() const { return x_display_; }

 private:
  std::string socket_ = "tobbin-wayland";
  std::string x_display_;
  std::string error_;
  std::unique_ptr<Child> process_;
};

TEST(E2EWayland, OpenApplicationsAreUnavailableAndTheWindowHasNoMenuBar) {
  if (!have_program("weston")) GTEST_SKIP() << "weston is not installed";
  struct Case {
    const char* how;
    bool xwayland;
    std::vector<std::string> env;  // besides the display variables
  };
  const Case cases[] = {
      {"Wayland alone", false, {}},
      // The session type unset: the program's own display decides.
      {"Wayland with Xwayland", true, {}},
      {"on Xwayland in a Wayland session", true, {"GDK_BACKEND=x11", "XDG_SESSION_TYPE=wayland"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    if (c.xwayland && !have_program("Xwayland")) continue;
    TempDir temp;
    const fs::path root = temp.path();
    make_program_folders(root);
    Weston weston(root, c.xwayland);
    ASSERT_EQ(weston.error(), "");

    std::ofstream(root / "data" / "settings.json")
        << json{{"windowSizes", {{"disk", {{"width", 640}, {"height", 480}}}}},
                {"e2e", {{"disk-window", {{"name", "apps-and-size"}}}}}}
               .dump();
    std::vector<std::string> display = {"WAYLAND_DISPLAY=" + weston.socket()};
    if (c.xwayland) display.push_back("DISPLAY=" + weston.x_display());
    display.insert(display.end(), c.env.begin(), c.env.end());
    auto program = Child::start({TOBBIN_E2E_PATH}, program_env(root, display));
    ASSERT_TRUE(program);

    auto line = program->wait_err_line(
        [](const std::string& text) {
          auto r = parse_report({Clock::now(), text});
          return r && r->body.value("kind", "") == "apps-and-size";
        },
        kStart);
    ASSERT_TRUE(line) << program->transcript();
    json body = parse_report(*line)->body;
    EXPECT_EQ(body["preview"], (json{{"ok", true},
                                     {"value", {{"apps", json::array()},
                                                {"available", false},
                                                {"error", "Could not read open applications"}}}}))
        << body.dump();
    // The page has the whole window: no menu bar takes a strip of it.
    EXPECT_EQ(body["width"], 640) << body.dump();
    EXPECT_EQ(body["height"], 480) << body.dump();
    EXPECT_TRUE(program->running()) << program->transcript();
  }
}

}  // namespace
