// The shipped pages in the real program: the disk window starts on WebKitGTK
// without a page error, and a disk chosen in the disk menu is loaded once.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

constexpr auto kStart = 30s;
constexpr auto kStep = 15s;

bool xdotool(Session& s, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv, s.x().tool_env()).has_value();
}

// A disk whose one application appends a line to its marker file each time
// it runs.
json marking_disk(Session& s, const std::string& id, const fs::path& marker) {
  const fs::path script = s.root() / ("mark-" + id + ".sh");
  std::ofstream(script) << "#!/bin/sh\necho launched >> '" << marker.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  return {{"id", id},
          {"name", "Disk " + id},
          {"launch",
           {{"apps", {{{"name", "Mark"}, {"path", script.string()}}}},
            {"urls", json::array()},
            {"externalFiles", json::array()},
            {"order", {"apps", "urls", "externalFiles"}}}}};
}

// Two such disks, "d1" then "d2", in the disk menu in that order.
json disk_store(Session& s, const fs::path& first_marker, const fs::path& second_marker) {
  return {{"disks", {marking_disk(s, "d1", first_marker), marking_disk(s, "d2", second_marker)}}};
}

std::size_t launches(const fs::path& marker) {
  const std::string text = read_file(marker);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool wait_launches(const fs::path& marker, std::size_t n) {
  for (auto until = Clock::now() + kStep; Clock::now() < until; std::this_thread::sleep_for(50ms))
    if (launches(marker) >= n) return true;
  return false;
}

int open_count(Session& s, const std::string& id) {
  auto doc = s.read_store();
  if (!doc) return -1;
  for (const auto& d : (*doc)["disks"])
    if (d.value("id", "") == id) return d.value("openCount", 0);
  return -1;
}

class Pages : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xwininfo", "xdotool", "openbox"})
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }

  // Picks disk number `n` (from 1) of the disk menu (after "Show Tobbin" and
  // the separator) through the disk-menu shortcut.
  void choose_disk(Session& s, Child& program, int n) {
    const std::size_t before = popups_shown(s.x());
    ASSERT_TRUE(xdotool(s, {"key", "ctrl+alt+super+f"}));
    bool menu = false;
    for (auto until = Clock::now() + kStep; !menu && Clock::now() < until; std::this_thread::sleep_for(20ms))
      menu = popups_shown(s.x()) > before;
    ASSERT_TRUE(menu) << "no disk menu\n" << program.transcript();
    std::vector<std::string> keys{"key"};
    for (int i = 0; i < n + 1; ++i) keys.push_back("Down");
    keys.push_back("Return");
    ASSERT_TRUE(xdotool(s, keys));
  }

  static void expect_no_page_error(Child& program) {
    for (const auto& l : program.err_lines())
      EXPECT_EQ(l.text.find("[tobbin] JS error"), std::string::npos) << l.text;
  }
};

// The choice is made as soon as the window is up, while its page is still
// starting: the drain at the end of the start loads it, and the menu event
// that came with it loads nothing more.
TEST_F(Pages, DiskChosenWhileThePageStartsIsLoadedOnceWithoutPageErrors) {
  Session s(/*window_manager=*/true);
  ASSERT_EQ(s.error(), "");
  const fs::path marker = s.root() / "launched-d1.txt", second_marker = s.root() / "launched-d2.txt";
  s.write_store(disk_store(s, marker, second_marker));
  Child& program = s.launch(TOBBIN_PATH);
  ASSERT_TRUE(wait_window(s.x(), "Tobbin", kStart)) << program.transcript();
  choose_disk(s, program, 1);
  ASSERT_TRUE(wait_launches(marker, 1)) << program.transcript();

  // A second load of the first disk would already be queued: launches run
  // one at a time in the order asked, so once a disk chosen afterwards has
  // been launched, any second load of the first has been too.
  choose_disk(s, program, 2);
  ASSERT_TRUE(wait_launches(second_marker, 1)) << program.transcript();
  bool counted = false;
  for (auto until = Clock::now() + kStep; !counted && Clock::now() < until; std::this_thread::sleep_for(50ms))
    counted = open_count(s, "d2") == 1;
  ASSERT_TRUE(counted) << program.transcript();
  EXPECT_EQ(open_count(s, "d1"), 1);
  EXPECT_EQ(launches(marker), 1u) << program.transcript();
  EXPECT_TRUE(program.running());
  expect_no_page_error(program);
}

}  // namespace
