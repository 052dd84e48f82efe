// The About window in the real program: chosen in the application menu or
// asked for by the disk window's page, it opens once at its size, shows its
// guide without a page error, closes with its button or Escape, and the disk
// window works on. The disk window's page has no control that asks for About,
// so a probe module loaded into the program makes the page's call
// (helpers/menu_probe.c).
#include <signal.h>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "harness.hpp"

using namespace e2e;

namespace {

constexpr auto kStart = 30s;
constexpr auto kStep = 15s;

constexpr int kCloseButtonCentre = 12;  // from the window's top left: border, padding and half the button

bool xdotool(Session& s, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv, s.x().tool_env()).has_value();
}

std::vector<XWindow> shown(Session& s, const std::string& title) {
  std::vector<XWindow> out;
  for (const auto& w : find_windows(s.x(), title))
    if (w.viewable) out.push_back(w);
  return out;
}

bool wait_gone(Session& s, const std::string& title) {
  for (auto until = Clock::now() + kStep; Clock::now() < until; std::this_thread::sleep_for(50ms))
    if (shown(s, title).empty()) return true;
  return false;
}

// How the About window's guide is drawn: the share of its pixels apart from
// the colour most of them have, and how many are the theme's cyan (the dark
// palette's title, headings and product name).
struct Drawn {
  double apart = 0;
  std::size_t cyan = 0;
};

Drawn drawn(const Image& shot, const XWindow& w) {
  std::vector<int> keys;
  for (int y = w.y; y < w.y + w.height && y < shot.height; ++y)
    for (int x = w.x; x < w.x + w.width && x < shot.width; ++x) {
      const unsigned char* p = shot.at(x, y);
      keys.push_back((p[0] << 16) | (p[1] << 8) | p[2]);
    }
  if (keys.empty()) return {};
  std::vector<int> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  int most = sorted[0], best = 0;
  for (std::size_t i = 0, j; i < sorted.size(); i = j) {
    for (j = i; j < sorted.size() && sorted[j] == sorted[i]; ++j) {
    }
    if (static_cast<int>(j - i) > best) best = static_cast<int>(j - i), most = sorted[i];
  }
  Drawn d;
  std::size_t apart = 0;
  for (int k : keys) {
    const int r = k >> 16, g = (k >> 8) & 255, b = k & 255;
    if (std::max({std::abs(r - (most >> 16)), std::abs(g - ((most >> 8) & 255)), std::abs(b - (most & 255))}) > 40)
      ++apart;
    d.cyan += r < 60 && g > 170 && b > 190;
  }
  d.apart = static_cast<double>(apart) / static_cast<double>(keys.size());
  return d;
}

// Screenshots until the window's guide is drawn, or the limit; what the last
// one showed.
Drawn wait_drawn(Session& s, const XWindow& w) {
  Drawn seen;
  for (auto until = Clock::now() + kStep; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
    auto shot = screenshot(s.x(), s.root());
    if (!shot) continue;
    seen = drawn(*shot, w);
    if (seen.apart > 0.02 && seen.cyan > 200) break;
  }
  return seen;
}

class About : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xwininfo", "xdotool", "openbox", "import"})
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }

  // Sends the probe its signal and waits for its answer line, counted from
  // the lines written so far.
  std::optional<std::string> ask_probe(Child& program, int signal, const std::string& answer_prefix) {
    const std::size_t from = program.err_lines().size();
    if (kill(program.pid(), signal) != 0) return std::nullopt;
    auto line = program.wait_err_line(
        [](const std::string& l) {
          return l.rfind("[e2e-probe] ", 0) == 0 && l != "[e2e-probe] ready" && l.rfind("[e2e-probe] loaded ", 0) != 0;
        },
        kStep, from);
    if (!line) return std::nullopt;
    return line->text.rfind("[e2e-probe] " + answer_prefix, 0) == 0 ? std::optional(line->text) : std::nullopt;
  }
};

TEST_F(About, OpensFromMenuAndPageShowsItsGuideClosesAndDiskWindowWorksOn) {
  Session s(/*window_manager=*/true);
  ASSERT_EQ(s.error(), "");
  s.write_store({{"colorMode", "dark"}});
  auto env = s.program_env();
  env.push_back(std::string("GTK_MODULES=") + TOBBIN_E2E_PROBE_PATH);
  Child& program = s.launch(TOBBIN_PATH, env);
  ASSERT_TRUE(program.wait_err_line([](const std::string& l) { return l == "[e2e-probe] ready"; }, kStart))
      << "the probe module was not loaded\n" << program.transcript();
  auto disk = wait_window(s.x(), "Tobbin", kStart);
  ASSERT_TRUE(disk) << program.transcript();

  // The application menu's item, chosen from the keyboard as a person does
  // (F10, then into the first menu, whose first item it is), opens the window
  // at its size. Each key waits for the pop-up the one before opened.
  ASSERT_TRUE(xdotool(s, {"windowactivate", "--sync", std::to_string(disk->id)}));
  std::size_t popups = popups_shown(s.x());  // the window manager may keep one of its own
  for (const char* key : {"F10", "Right"}) {
    ASSERT_TRUE(xdotool(s, {"key", key}));
    bool opened = false;
    for (auto until = Clock::now() + kStep; !opened && Clock::now() < until; std::this_thread::sleep_for(20ms))
      opened = popups_shown(s.x()) > popups;
    ASSERT_TRUE(opened) << key << " opened no menu\n" << program.transcript();
    popups = popups_shown(s.x());
  }
  ASSERT_TRUE(xdotool(s, {"key", "Return"}));
  auto about = wait_window(s.x(), "About Tobbin", kStep);
  ASSERT_TRUE(about) << program.transcript();
  EXPECT_EQ(about->width, 620);
  EXPECT_EQ(about->height, 520);

  // Its guide is drawn: text and lines in the theme's cyan on the dark ground.
  Drawn seen = wait_drawn(s, *about);
  EXPECT_GT(seen.apart, 0.02) << "the About window looks blank";
  EXPECT_GT(seen.cyan, 200u) << "no cyan guide text";

  // Asked for again by the disk window's page while open, it is only focused.
  ASSERT_TRUE(ask_probe(program, SIGWINCH, "openAbout answered null")) << program.transcript();
  EXPECT_EQ(shown(s, "About Tobbin").size(), 1u);

  // Its close button closes it.
  ASSERT_TRUE(xdotool(s, {"mousemove", std::to_string(about->x + kCloseButtonCentre),
                          std::to_string(about->y + kCloseButtonCentre), "click", "1"}));
  ASSERT_TRUE(wait_gone(s, "About Tobbin")) << "the close button did not close the window\n" << program.transcript();

  // The disk window's page still answers, and opens it anew; Escape closes it.
  ASSERT_TRUE(ask_probe(program, SIGWINCH, "openAbout answered null")) << program.transcript();
  about = wait_window(s.x(), "About Tobbin", kStep);
  ASSERT_TRUE(about) << program.transcript();
  EXPECT_GT(wait_drawn(s, *about).cyan, 200u) << "no cyan guide text";
  ASSERT_TRUE(xdotool(s, {"windowactivate", "--sync", std::to_string(about->id)}));
  // The key reaches the page only once the page is up; until then it is sent again.
  bool gone = false;
  for (auto until = Clock::now() + kStep; !gone && Clock::now() < until;) {
    ASSERT_TRUE(xdotool(s, {"key", "Escape"}));
    for (auto wait = Clock::now() + 500ms; !gone && Clock::now() < wait; std::this_thread::sleep_for(50ms))
      gone = shown(s, "About Tobbin").empty();
  }
  EXPECT_TRUE(gone) << "Escape did not close the window\n" << program.transcript();

  EXPECT_EQ(shown(s, "Tobbin").size(), 1u) << "the disk window went away";
  EXPECT_TRUE(program.running()) << program.transcript();
  for (const auto& l : program.err_lines()) EXPECT_EQ(l.text.find("JS error in"), std::string::npos) << l.text;
}

}  // namespace
