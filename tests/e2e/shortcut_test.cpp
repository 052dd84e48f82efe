// The disk-menu shortcut of the real program: it pops the disk menu up and
// shows the disk window once the menu closes; a taken key combination only
// costs the shortcut.
#include <gtest/gtest.h>

#include "harness.hpp"

using namespace e2e;

namespace {

constexpr auto kStart = 30s;
constexpr auto kStep = 15s;

bool viewable(const XServer& x, const std::string& title) {
  for (const auto& w : find_windows(x, title))
    if (w.viewable) return true;
  return false;
}

bool xdotool(const XServer& x, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv, x.tool_env()).has_value();
}

class Shortcut : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xwininfo", "xdotool", "openbox"})
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
};

TEST_F(Shortcut, PopsTheDiskMenuThenShowsTheDiskWindow) {
  Session s(/*window_manager=*/true);
  ASSERT_EQ(s.error(), "");
  s.write_store({{"disks", {{{"id", "d1"}, {"name", "Work"}}}}});
  Child& program = s.launch(TOBBIN_PATH);
  auto window = wait_window(s.x(), "Tobbin", kStart);
  ASSERT_TRUE(window) << program.transcript();

  ASSERT_TRUE(xdotool(s.x(), {"windowminimize", "--sync", std::to_string(window->id)}));
  ASSERT_FALSE(viewable(s.x(), "Tobbin"));
  const std::size_t popups = popups_shown(s.x());  // openbox keeps one of its own
  ASSERT_TRUE(xdotool(s.x(), {"key", "ctrl+alt+super+f"}));
  // Escape closes the menu only once it is up; sent sooner it would be lost.
  bool menu = false;
  for (auto until = Clock::now() + kStep; !menu && Clock::now() < until; std::this_thread::sleep_for(20ms))
    menu = popups_shown(s.x()) > popups;
  ASSERT_TRUE(menu) << "the disk menu did not pop up\n" << program.transcript();
  // While the menu is open the window stays hidden: it is shown only once
  // the menu has closed.
  EXPECT_FALSE(viewable(s.x(), "Tobbin")) << "the window came back without the menu\n" << program.transcript();
  ASSERT_TRUE(xdotool(s.x(), {"key", "Escape"}));
  bool shown = false;
  for (auto until = Clock::now() + kStep; !shown && Clock::now() < until; std::this_thread::sleep_for(50ms))
    shown = viewable(s.x(), "Tobbin");
  EXPECT_TRUE(shown) << program.transcript();
  EXPECT_TRUE(program.running());
}

TEST_F(Shortcut, ATakenCombinationIsReportedAndTheProgramRunsOn) {
  Session s(/*window_manager=*/true);
  ASSERT_EQ(s.error(), "");
  Child& first = s.launch(TOBBIN_PATH);
  ASSERT_TRUE(wait_window(s.x(), "Tobbin", kStart)) << first.transcript();
  for (const auto& l : first.err_lines())
    EXPECT_EQ(l.text.find("failed to register Tobbin global shortcut"), std::string::npos) << l.text;

  // A second program on the same display finds the combination taken.
  auto other_data = s.root() / "other-data";
  auto second = Child::start({TOBBIN_PATH}, s.program_env(other_data));
  ASSERT_TRUE(second);
  auto line = second->wait_err_line(
      [](const std::string& l) { return l.rfind("failed to register Tobbin global shortcut: ", 0) == 0; }, kStart);
  ASSERT_TRUE(line) << second->transcript();
  EXPECT_EQ(line->text, "failed to register Tobbin global shortcut: the key combination is already taken");
  // It still starts: a second disk window appears.
  bool two = false;
  for (auto until = Clock::now() + kStep; !two && Clock::now() < until; std::this_thread::sleep_for(100ms)) {
    int n = 0;
    for (const auto& w : find_windows(s.x(), "Tobbin")) n += w.viewable;
    two = n >= 2;
  }
  EXPECT_TRUE(two) << second->transcript();
  EXPECT_TRUE(second->running());
}

}  // namespace
