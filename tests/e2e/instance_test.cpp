// One running copy per data folder: a later start shows the running copy's
// disk window and ends; a copy on another data folder runs beside it.
#include <signal.h>

#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

constexpr auto kStart = 30s;
constexpr auto kStep = 15s;

// Every file under `folder` with its content.
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    out[fs::relative(e.path(), folder).string()] = e.is_regular_file() ? read_file(e.path()) : "<folder>";
  return out;
}

std::set<std::string> tray_folders(const fs::path& run) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(run)) {
    std::string name = e.path().filename().string();
    if (e.is_directory() && name.rfind("tobbin-", 0) == 0 && name.size() == 13) out.insert(name);
  }
  return out;
}

std::string xdotool(Session& s, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv, s.x().tool_env()).value_or("");
}

bool wait_for(const std::function<bool()>& done, Clock::duration timeout) {
  for (auto until = Clock::now() + timeout; Clock::now() < until; std::this_thread::sleep_for(50ms))
    if (done()) return true;
  return done();
}

TEST(Instance, ASecondStartShowsTheRunningWindowAndEndsWithoutTouchingTheStore) {
  for (const char* tool : {"Xvfb", "xwininfo", "xdotool", "openbox"})
    if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  Session s(/*window_manager=*/true);
  ASSERT_EQ(s.error(), "");
  s.write_store({{"disks", json::array({json{{"id", "a"}, {"name", "A"}, {"createdAt", "x"}}})},
                 {"currentDiskId", "a"}});
  Child& first = s.launch(TOBBIN_E2E_PATH);
  ASSERT_TRUE(s.wait_report("disk-window", "ready", kStart)) << first.transcript();
  auto window = wait_window(s.x(), "Tobbin", kStart);
  ASSERT_TRUE(window) << first.transcript();

  // Out of sight, as when the user minimized it.
  xdotool(s, {"windowminimize", "--sync", std::to_string(window->id)});
  auto viewable = [&] {
    for (const auto& w : find_windows(s.x(), "Tobbin"))
      if (w.id == window->id) return w.viewable;
    return false;
  };
  ASSERT_TRUE(wait_for([&] { return !viewable(); }, kStep));
  const auto data_before = contents(s.data_dir());
  const auto trays_before = tray_folders(s.root() / "run");
  ASSERT_EQ(trays_before.size(), 1u);

  auto second = Child::start({TOBBIN_E2E_PATH}, s.program_env());
  ASSERT_TRUE(second);
  auto code = second->wait_exit(kStart);
  ASSERT_TRUE(code) << second->transcript();
  EXPECT_EQ(*code, 0) << second->transcript();

  // Shown and focused by the time the second start ended.
  EXPECT_TRUE(viewable());
  EXPECT_TRUE(wait_for([&] { return xdotool(s, {"getactivewindow"}) == std::to_string(window->id) + "\n"; }, kStep))
      << xdotool(s, {"getactivewindow"});
  EXPECT_EQ(contents(s.data_dir()), data_before) << "the data folder changed";
  EXPECT_EQ(tray_folders(s.root() / "run"), trays_before);
  EXPECT_TRUE(first.running()) << first.transcript();

  // On another data folder a copy runs beside the first.
  const fs::path other = s.root() / "other-data";
  auto beside = Child::start({TOBBIN_E2E_PATH}, s.program_env(other));
  ASSERT_TRUE(beside);
  auto shown = [&] {
    std::size_t n = 0;
    for (const auto& w : find_windows(s.x(), "Tobbin")) n += w.viewable;
    return n;
  };
  EXPECT_TRUE(wait_for([&] { return shown() == 2; }, kStart)) << beside->transcript();
  EXPECT_TRUE(beside->running()) << beside->transcript();
  EXPECT_TRUE(fs::is_directory(other)) << "the copy beside did not prepare its own data folder";
  EXPECT_EQ(tray_folders(s.root() / "run").size(), 2u);
  EXPECT_TRUE(first.running());
}

// The running copy may be gone, or going, when a later start looks: that
// start then becomes the running copy itself.
TEST(Instance, AStartAfterTheRunningCopyEndedRunsItself) {
  for (const char* tool : {"Xvfb", "xwininfo"})
    if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  Session s;
  ASSERT_EQ(s.error(), "");
  s.write_store(json::object());
  Child& first = s.launch(TOBBIN_E2E_PATH);
  ASSERT_TRUE(s.wait_report("disk-window", "ready", kStart)) << first.transcript();
  // Killed: its lock goes with it, its socket file stays behind.
  ASSERT_EQ(kill(first.pid(), SIGKILL), 0);
  ASSERT_TRUE(first.wait_exit(kStep));
  auto next = Child::start({TOBBIN_E2E_PATH}, s.program_env());
  ASSERT_TRUE(next);
  auto ready = next->wait_err_line(
      [](const std::string& text) {
        auto r = parse_report({Clock::now(), text});
        return r && r->label == "disk-window" && r->body.value("kind", "") == "ready";
      },
      kStart);
  EXPECT_TRUE(ready) << next->transcript();
  EXPECT_TRUE(next->running()) << next->transcript();
}

}  // namespace
