// The disk window while nobody can see it: minimized, on another desktop
// (moved there, or the desktop switched away) or covered by another window,
// its page is hidden and the backdrop asks for no animation frame; seen
// again, the page is visible, one loop draws, and the window moves.
//
// helpers/frame_probe.c, loaded into the real program, counts the page's
// animation frames.
#include <signal.h>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "harness.hpp"

using namespace e2e;

namespace {

constexpr auto kStart = 30s;
constexpr auto kStep = 15s;

struct Frames {
  std::string visibility;
  long frames = 0;   // animation-frame callbacks run so far
  int pending = 0;   // frame requests waiting now
  int most = 0;      // the most that waited at once since the answer before
};

bool xdotool(Session& s, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv, s.x().tool_env()).has_value();
}

// Asks the probe once.
std::optional<Frames> ask(Child& program) {
  const std::size_t from = program.err_lines().size();
  if (kill(program.pid(), SIGWINCH) != 0) return std::nullopt;
  auto line = program.wait_err_line([](const std::string& l) { return l.rfind("[e2e-frames] {", 0) == 0; }, kStep,
                                    from);
  if (!line) return std::nullopt;
  json j = json::parse(line->text.substr(std::string("[e2e-frames] ").size()), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return Frames{j.value("visibility", ""), j.value("frames", 0L), j.value("pending", 0), j.value("most", 0)};
}

// Asks until `holds` is true of the answer, within `timeout`.
std::optional<Frames> ask_until(Child& program, const std::function<bool(const Frames&)>& holds,
                                Clock::duration timeout = kStep) {
  for (auto until = Clock::now() + timeout; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    auto f = ask(program);
    if (f && holds(*f)) return f;
  }
  return std::nullopt;
}

// A strip at the window's left, below the drag bar and above the status bar,
// where nothing but the backdrop is drawn.
std::vector<unsigned char> backdrop_strip(const Image& shot, const XWindow& w) {
  std::vector<unsigned char> strip;
  for (int y = w.y + 40; y < w.y + w.height - 40 && y < shot.height; ++y)
    for (int x = w.x + 4; x < w.x + 64 && x < shot.width; ++x) strip.insert(strip.end(), shot.at(x, y), shot.at(x, y) + 3);
  return strip;
}

class Visibility : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xwininfo", "xdotool", "openbox", "import"})
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
};

TEST_F(Visibility, HiddenWindowDrawsNoFrameAndSeenAgainRunsOneLoopThatMoves) {
  Session s(/*window_manager=*/true);
  ASSERT_EQ(s.error(), "");
  s.write_store({{"colorMode", "dark"}});
  auto env = s.program_env();
  env.push_back(std::string("GTK_MODULES=") + TOBBIN_E2E_FRAME_PROBE_PATH);
  Child& program = s.launch(TOBBIN_PATH, env);
  ASSERT_TRUE(program.wait_err_line([](const std::string& l) { return l == "[e2e-frames] ready"; }, kStart))
      << "the probe module was not loaded\n" << program.transcript();
  auto window = wait_window(s.x(), "Tobbin", kStart);
  ASSERT_TRUE(window) << program.transcript();
  const std::string id = std::to_string(window->id);
  // The backdrop runs once the page has started.
  auto first = ask_until(program, [](const Frames& f) { return f.frames > 0; }, kStart);
  ASSERT_TRUE(first) << program.transcript();

  std::unique_ptr<ScreenCover> cover;
  struct Away {
    const char* how;
    std::function<bool()> hide, show;
  };
  const Away ways[] = {
      {"minimized", [&] { return xdotool(s, {"windowminimize", id}); },
       [&] { return xdotool(s, {"windowactivate", id}); }},
      {"moved to another desktop", [&] { return xdotool(s, {"set_desktop_for_window", id, "1"}); },
       [&] { return xdotool(s, {"set_desktop_for_window", id, "0"}) && xdotool(s, {"windowactivate", id}); }},
      {"on a desktop switched away", [&] { return xdotool(s, {"set_desktop", "1"}); },
       [&] { return xdotool(s, {"set_desktop", "0"}); }},
      {"covered by another window",
       [&] {
         cover = std::make_unique<ScreenCover>(s.x());
         return cover->shown();
       },
       [&] {
         cover.reset();
         return true;
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    ASSERT_TRUE(way.hide());
    auto hidden = ask_until(program, [](const Frames& f) { return f.visibility == "hidden"; });
    ASSERT_TRUE(hidden) << "the page still counts as seen\n" << program.transcript();
    // Over a stretch of many frames, none is asked for and none is drawn.
    auto before = ask(program);
    ASSERT_TRUE(before);
    std::this_thread::sleep_for(400ms);
    auto after = ask(program);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->visibility, "hidden");
    EXPECT_EQ(after->frames, before->frames);
    EXPECT_EQ(after->pending, 0);
    EXPECT_EQ(after->most, 0);

    ASSERT_TRUE(way.show());
    auto back = ask_until(program, [&](const Frames& f) { return f.visibility == "visible" && f.frames > after->frames; });
    ASSERT_TRUE(back) << "the backdrop did not start again\n" << program.transcript();
    // One loop: over the next frames one request waits at a time.
    auto settled = ask_until(program, [&](const Frames& f) { return f.frames >= back->frames + 10; });
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->most, 1);
    EXPECT_LE(settled->pending, 1);

    // The backdrop moves on screen.
    auto seen = wait_window(s.x(), "Tobbin", kStep);
    ASSERT_TRUE(seen);
    auto shot = screenshot(s.x(), s.root());
    ASSERT_TRUE(shot);
    const auto strip = backdrop_strip(*shot, *seen);
    bool moved = false;
    for (auto until = Clock::now() + kStep; !moved && Clock::now() < until; std::this_thread::sleep_for(100ms)) {
      auto later = screenshot(s.x(), s.root());
      moved = later && backdrop_strip(*later, *seen) != strip;
    }
    EXPECT_TRUE(moved) << "two captures of the shown window are the same";
  }
  EXPECT_TRUE(program.running()) << program.transcript();
  for (const auto& l : program.err_lines()) EXPECT_EQ(l.text.find("JS error in"), std::string::npos) << l.text;
}

}  // namespace
