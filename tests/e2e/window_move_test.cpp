// Moving the frameless windows by their title bars in the real program, under
// a window manager: a click that is not a drag leaves the window where it is,
// a drag moves it by the distance, and a double click on the disk window's
// drag bar maximizes it and restores it. A probe module loaded into the
// program says when each page has loaded (helpers/menu_probe.c).
#include <signal.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "harness.hpp"

using namespace e2e;

namespace {

constexpr auto kStart = 30s;
constexpr auto kStep = 15s;
// How long a window is watched for a move that must not come: the window
// manager follows the pointer within milliseconds.
constexpr auto kStill = 1500ms;
constexpr auto kMotionPause = 30ms;
// Past GTK's double-click time (400 ms by default).
constexpr auto kDoubleClickTime = 600ms;

class WindowMove : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xwininfo", "xdotool", "openbox"})
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }

  static bool xdotool(Session& s, const std::vector<std::string>& args) { return e2e::xdotool(s.x(), args); }

  static bool move(Session& s, int x, int y) { return pointer_to(s.x(), x, y); }

  // Moves the pointer from (x0, y0) to (x1, y1) in steps, as a hand does.
  static bool glide(Session& s, int x0, int y0, int x1, int y1) {
    constexpr int kSteps = 12;
    for (int i = 1; i <= kSteps; ++i) {
      if (!move(s, x0 + (x1 - x0) * i / kSteps, y0 + (y1 - y0) * i / kSteps)) return false;
      std::this_thread::sleep_for(kMotionPause);
    }
    return true;
  }

  static std::optional<XWindow> current(Session& s, const std::string& title, unsigned long id) {
    for (const auto& w : find_windows(s.x(), title))
      if (w.id == id) return w;
    return std::nullopt;
  }

  static std::optional<XWindow> wait_for(Session& s, const std::string& title, unsigned long id,
                                         const std::function<bool(const XWindow&)>& done) {
    std::optional<XWindow> last;
    for (auto until = Clock::now() + kStep; Clock::now() < until; std::this_thread::sleep_for(50ms))
      if ((last = current(s, title, id)) && done(*last)) return last;
    return std::nullopt;
  }

  // Empty when the window stays at (x, y) for the whole watch, else where it went.
  static std::string stays(Session& s, const std::string& title, unsigned long id, int x, int y) {
    for (auto until = Clock::now() + kStill; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
      auto w = current(s, title, id);
      if (!w) return "the window is gone";
      if (w->x != x || w->y != y)
        return "moved from " + std::to_string(x) + "," + std::to_string(y) + " to " + std::to_string(w->x) + "," +
               std::to_string(w->y);
    }
    return "";
  }

  // Puts the window at (x, y), clear of the screen's edges and of the other
  // window's, which the window manager would let a moved window stick to.
  static bool place(Session& s, const std::string& title, unsigned long id, int x, int y) {
    if (!xdotool(s, {"windowmove", std::to_string(id), std::to_string(x), std::to_string(y)})) return false;
    return wait_for(s, title, id, [&](const XWindow& w) { return w.x == x && w.y == y; }).has_value();
  }

  static bool wait_loaded(Child& program, const std::string& page) {
    return program
        .wait_err_line([&](const std::string& l) { return l == "[e2e-probe] loaded " + page; }, kStart)
        .has_value();
  }

  static Child& launch(Session& s) {
    s.write_store({{"colorMode", "dark"}, {"windowSizes", {{"disk", {{"width", 640}, {"height", 480}}}}}});
    auto env = s.program_env();
    env.push_back(std::string("GTK_MODULES=") + TOBBIN_E2E_PROBE_PATH);
    return s.launch(TOBBIN_PATH, env);
  }

  // Taps that are not drags, each followed by the pointer gliding off: the
  // window stays where it was. The point is in the window.
  static void check_taps(Session& s, const std::string& title, unsigned long id, int px, int py) {
    struct Tap {
      const char* name;
      std::vector<std::string> args;
    };
    const std::vector<Tap> taps{
        {"press and release at once", {"mousedown", "1", "mouseup", "1"}},
        {"held a millisecond", {"mousedown", "1", "sleep", "0.001", "mouseup", "1"}},
        {"a plain click", {"click", "1"}},
    };
    for (const auto& tap : taps) {
      SCOPED_TRACE(tap.name);
      auto before = current(s, title, id);
      ASSERT_TRUE(before);
      ASSERT_TRUE(move(s, before->x + px, before->y + py));
      ASSERT_TRUE(xdotool(s, tap.args));
      ASSERT_TRUE(glide(s, before->x + px, before->y + py, before->x + px + 150, before->y + py + 100));
      EXPECT_EQ(stays(s, title, id, before->x, before->y), "");
      // A window held by the window manager would come back with the pointer.
      if (auto now = current(s, title, id); now && (now->x != before->x || now->y != before->y)) {
        xdotool(s, {"click", "1"});
        return;
      }
    }
  }

  // A drag by the point (px, py) of the window moves it by the distance,
  // and it stays put once released.
  static void check_drag(Session& s, const std::string& title, unsigned long id, int px, int py, int dx, int dy) {
    auto before = current(s, title, id);
    ASSERT_TRUE(before);
    const int x0 = before->x + px, y0 = before->y + py;
    ASSERT_TRUE(move(s, x0, y0));
    std::this_thread::sleep_for(kMotionPause);
    ASSERT_TRUE(xdotool(s, {"mousedown", "1"}));
    ASSERT_TRUE(glide(s, x0, y0, x0 + dx, y0 + dy));
    ASSERT_TRUE(xdotool(s, {"mouseup", "1"}));
    const int x = before->x + dx, y = before->y + dy;
    auto moved = wait_for(s, title, id, [&](const XWindow& w) { return w.x == x && w.y == y; });
    auto now = current(s, title, id);
    ASSERT_TRUE(moved) << "from " << before->x << "," << before->y << " expected " << x << "," << y << ", at "
                       << (now ? std::to_string(now->x) + "," + std::to_string(now->y) : "none");
    ASSERT_TRUE(glide(s, x0 + dx, y0 + dy, x0 + dx - 120, y0 + dy + 90));
    EXPECT_EQ(stays(s, title, id, x, y), "") << "after the release";
  }
};

TEST_F(WindowMove, DiskWindowMovesOnlyWhenItsDragBarIsDraggedAndADoubleClickMaximizesAndRestores) {
  Session s(/*window_manager=*/true);
  ASSERT_EQ(s.error(), "");
  Child& program = launch(s);
  auto started = wait_window(s.x(), "Tobbin", kStart);
  ASSERT_TRUE(started) << program.transcript();
  ASSERT_TRUE(wait_loaded(program, "disk-window/index.html")) << program.transcript();
  const unsigned long id = started->id;
  ASSERT_TRUE(place(s, "Tobbin", id, 200, 150));
  ASSERT_TRUE(xdotool(s, {"windowactivate", "--sync", std::to_string(id)}));
  const int bar_x = 200, bar_y = 14;  // the drag bar's empty middle, clear of its edges and buttons

  check_taps(s, "Tobbin", id, bar_x, bar_y);
  check_drag(s, "Tobbin", id, bar_x, bar_y, 120, 80);
  auto normal = current(s, "Tobbin", id);
  ASSERT_TRUE(normal);

  // The first click of a double click does not take the pointer from the
  // page: the second one maximizes, and the same again restores.
  ASSERT_TRUE(move(s, normal->x + bar_x, normal->y + bar_y));
  ASSERT_TRUE(xdotool(s, {"click", "--repeat", "2", "--delay", "60", "1"}));
  auto maximized =
      wait_for(s, "Tobbin", id, [&](const XWindow& w) { return w.width >= 1200 && w.height >= 900; });
  ASSERT_TRUE(maximized) << "a double click on the drag bar did not maximize the window\n" << program.transcript();
  // Clicks at the same place in the window within the double-click time
  // would count on as a third and fourth click, which are no double click.
  std::this_thread::sleep_for(kDoubleClickTime);
  ASSERT_TRUE(move(s, maximized->x + bar_x, maximized->y + bar_y));
  ASSERT_TRUE(xdotool(s, {"click", "--repeat", "2", "--delay", "60", "1"}));
  auto restored = wait_for(s, "Tobbin", id, [&](const XWindow& w) {
    return w.x == normal->x && w.y == normal->y && w.width == normal->width && w.height == normal->height;
  });
  auto now = current(s, "Tobbin", id);
  EXPECT_TRUE(restored) << "a second double click did not restore the window: "
                        << (now ? std::to_string(now->x) + "," + std::to_string(now->y) + " " +
                                      std::to_string(now->width) + "x" + std::to_string(now->height)
                                : "none")
                        << ", was " << normal->x << "," << normal->y << " " << normal->width << "x" << normal->height;

  EXPECT_TRUE(program.running()) << program.transcript();
  for (const auto& l : program.err_lines()) EXPECT_EQ(l.text.find("JS error in"), std::string::npos) << l.text;
}

TEST_F(WindowMove, AboutWindowMovesOnlyWhenItsTitleBarIsDragged) {
  Session s(/*window_manager=*/true);
  ASSERT_EQ(s.error(), "");
  Child& program = launch(s);
  ASSERT_TRUE(wait_window(s.x(), "Tobbin", kStart)) << program.transcript();
  ASSERT_TRUE(wait_loaded(program, "disk-window/index.html")) << program.transcript();
  // The disk window's page asks for the About window.
  ASSERT_EQ(kill(program.pid(), SIGWINCH), 0);
  auto about = wait_window(s.x(), "About Tobbin", kStep);
  ASSERT_TRUE(about) << program.transcript();
  ASSERT_TRUE(wait_loaded(program, "about-window/index.html")) << program.transcript();
  ASSERT_TRUE(place(s, "About Tobbin", about->id, 330, 310));
  ASSERT_TRUE(xdotool(s, {"windowactivate", "--sync", std::to_string(about->id)}));
  const int title_x = about->width / 2, title_y = 11;  // the title, which lets the press through to its bar

  check_taps(s, "About Tobbin", about->id, title_x, title_y);
  check_drag(s, "About Tobbin", about->id, title_x, title_y, 90, 60);
  EXPECT_TRUE(program.running()) << program.transcript();
  for (const auto& l : program.err_lines()) EXPECT_EQ(l.text.find("JS error in"), std::string::npos) << l.text;
}

}  // namespace
