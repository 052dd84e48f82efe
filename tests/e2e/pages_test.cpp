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

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool xdotool(Session& s, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv, s.x().tool_env()).has_value();
}

// A disk whose one application appends a line to `marker` each time it runs.
json disk_store(Session& s, const fs::path& marker) {
  const fs::path script = s.root() / "mark.sh";
  std::ofstream(script) << "#!/bin/sh\necho launched >> '" << marker.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  return {{"disks",
           {{{"id", "d1"},
             {"name", "Work"},
             {"launch",
              {{"apps", {{{"name", "Mark"}, {"path", script.string()}}}},
               {"urls", json::array()},
               {"externalFiles", json::array()},
               {"order", {"apps", "urls", "externalFiles"}}}}}}}};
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

int open_count(Session& s) {
  auto doc = s.read_store();
  if (!doc) return -1;
  for (const auto& d : (*doc)["disks"])
    if (d.value("id", "") == "d1") return d.value("openCount", 0);
  return -1;
}

class Pages : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xwininfo", "xdotool", "openbox"})
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }

  // Picks the first disk of the disk menu (after "Show Tobbin" and the
  // separator) through the disk-menu shortcut.
  void choose_first_disk(Session& s, Child& program) {
    const std::size_t before = popups_shown(s.x());
    ASSERT_TRUE(xdotool(s, {"key", "ctrl+alt+super+f"}));
    bool menu = false;
    for (auto until = Clock::now() + kStep; !menu && Clock::now() < until; std::this_thread::sleep_for(20ms))
      menu = popups_shown(s.x()) > before;
    ASSERT_TRUE(menu) << "no disk menu\n" << program.transcript();
    ASSERT_TRUE(xdotool(s, {"key", "Down", "Down", "Return"}));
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
  const fs::path marker = s.root() / "launched.txt";
  s.write_store(disk_store(s, marker));
  Child& program = s.launch(TOBBIN_PATH);
  ASSERT_TRUE(wait_window(s.x(), "Tobbin", kStart)) << program.transcript();
  choose_first_disk(s, program);

  ASSERT_TRUE(wait_launches(marker, 1)) << program.transcript();
  // A second load would follow the first at once; the launch itself ends
  // with a pause of half a second.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(launches(marker), 1u) << program.transcript();
  EXPECT_EQ(open_count(s), 1);
  EXPECT_TRUE(program.running());
  expect_no_page_error(program);
}

}  // namespace
