// The disk window as the program draws it, on screen: the page has the whole
// frameless window, its ring is centred in it in either palette, and the
// window buttons at the right of the drag bar act on the window.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "harness.hpp"

using namespace e2e;

namespace {

constexpr auto kStart = 30s;
constexpr auto kStep = 15s;

constexpr int kDragBar = 28;  // rows at the top of the window that the drag bar takes
// Two colours this far apart on some channel are told apart: a hairline of
// the theme on a pixel boundary stands out from its ground by at least 55 in
// either palette, the faint dots of the backdrop that shine through a bar by
// less than 40.
constexpr int kApart = 45;
// A hairline that falls between two pixels is drawn on both at half
// strength: in the open, with no bar over the backdrop, a lower bar is set.
constexpr int kFaint = 20;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

int distance(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }
double luminance(Rgb c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

// The window's part of a screenshot, in window coordinates.
struct Frame {
  const Image& shot;
  XWindow window;
  int width() const { return window.width; }
  int height() const { return window.height; }
  bool inside(int x, int y) const {
    return x >= 0 && y >= 0 && x < window.width && y < window.height && window.x + x < shot.width &&
           window.y + y < shot.height;
  }
  Rgb at(int x, int y) const {
    const unsigned char* p = shot.at(window.x + x, window.y + y);
    return {p[0], p[1], p[2]};
  }
};

int median(std::vector<int> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// The colour most of a rectangle has, channel by channel: a few dots or
// lines on it do not move it.
Rgb ground(const Frame& f, int x0, int y0, int x1, int y1) {
  std::vector<int> r, g, b;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (f.inside(x, y)) {
        Rgb c = f.at(x, y);
        r.push_back(c.r), g.push_back(c.g), b.push_back(c.b);
      }
  return {median(r), median(g), median(b)};
}

// The page's background: a patch at the left, below the drag bar, where
// neither the ring nor a bar reaches.
Rgb background(const Frame& f) { return ground(f, 8, kDragBar + 8, 48, kDragBar + 48); }

struct Point {
  double x = 0, y = 0;
};

// The centre of the hub, the circle in the middle of the ring: lines across
// it a little off its centre, clear of its text, each meet its rim at two
// points whose midpoint lies on the centre's row or column. The lines are
// walked inwards from a reach past the hub but short of the ring's nodes,
// starting from the window's centre; the median of several lines outvotes a
// backdrop dot that happens to lie on one of them.
std::optional<Point> hub_centre(const Frame& f, std::string* trace = nullptr) {
  constexpr int kReach = 64;
  const int cx = f.width() / 2, cy = f.height() / 2;
  const Rgb around = ground(f, cx - kReach, cy - kReach, cx + kReach, cy + kReach);
  // Nothing drawn near the centre: the rectangle's own colour is its ground.
  auto first_apart = [&](int x, int y, int dx, int dy) -> std::optional<int> {
    for (int i = 0; i < kReach; ++i, x += dx, y += dy)
      if (f.inside(x, y) && distance(f.at(x, y), around) >= kFaint) return dx ? x : y;
    return std::nullopt;
  };
  std::vector<int> xs, ys;  // twice the midpoints
  for (int offset : {-30, -25, -20, 20, 25, 30}) {
    auto left = first_apart(cx - kReach, cy + offset, 1, 0);
    auto right = first_apart(cx + kReach, cy + offset, -1, 0);
    auto top = first_apart(cx + offset, cy - kReach, 0, 1);
    auto bottom = first_apart(cx + offset, cy + kReach, 0, -1);
    if (trace) {
      auto text = [](std::optional<int> v) { return v ? std::to_string(*v) : std::string("-"); };
      *trace += "line " + std::to_string(offset) + ": x " + text(left) + ".." + text(right) + ", y " + text(top) +
                ".." + text(bottom) + "\n";
    }
    if (!left || !right || !top || !bottom) return std::nullopt;
    xs.push_back(*left + *right);
    ys.push_back(*top + *bottom);
  }
  return Point{median(xs) / 2.0, median(ys) / 2.0};
}

// How many of the window's pixels stand apart from its background.
double share_drawn(const Frame& f) {
  const Rgb bg = background(f);
  std::size_t apart = 0;
  for (int y = 0; y < f.height(); ++y)
    for (int x = 0; x < f.width(); ++x) apart += f.inside(x, y) && distance(f.at(x, y), bg) >= kApart;
  return static_cast<double>(apart) / (static_cast<double>(f.width()) * f.height());
}

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // inclusive
  int cx() const { return (x0 + x1) / 2; }
  int cy() const { return (y0 + y1) / 2; }
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
};

// The outlined boxes at the right end of the drag bar, left to right: the
// columns of a box each hold at least its top and bottom edge, the gaps
// between boxes nothing but the bar. Only the bar's own rows are searched, so
// anything pushing the page down leaves the buttons unfound.
std::vector<Box> window_buttons(const Frame& f) {
  constexpr int kSpan = 160;  // the right end of the bar, well short of its centred title
  const int from = std::max(0, f.width() - kSpan);
  const Rgb bar = ground(f, from, 1, f.width(), kDragBar - 1);
  std::vector<Box> found;
  std::optional<Box> run;
  for (int x = f.width() - 1; x >= from && found.size() < 3; --x) {
    int top = -1, bottom = -1, marks = 0;
    for (int y = 0; y < kDragBar; ++y) {
      if (!f.inside(x, y) || distance(f.at(x, y), bar) < kApart) continue;
      ++marks;
      if (top < 0) top = y;
      bottom = y;
    }
    if (marks >= 2) {
      if (!run) run = Box{x, top, x, bottom};
      run->x0 = x;
      run->y0 = std::min(run->y0, top);
      run->y1 = std::max(run->y1, bottom);
    } else if (run) {
      if (run->width() >= 12) found.push_back(*run);
      run.reset();
    }
  }
  std::reverse(found.begin(), found.end());
  return found;
}

std::string describe(const std::vector<Box>& boxes) {
  std::string s;
  for (const Box& b : boxes)
    s += "[" + std::to_string(b.x0) + ".." + std::to_string(b.x1) + " x " + std::to_string(b.y0) + ".." +
         std::to_string(b.y1) + "] ";
  return s.empty() ? "none" : s;
}

class Look : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xwininfo", "xdotool", "xprop", "openbox", "import"})
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }

  // The window as it is now, found again by its id.
  static std::optional<XWindow> current(Session& s, unsigned long id) {
    for (const auto& w : find_windows(s.x(), "Tobbin"))
      if (w.id == id) return w;
    return std::nullopt;
  }

  // A screenshot and where the window was on it.
  struct Shot {
    Image image;
    XWindow window;
    Frame frame() const { return Frame{image, window}; }
  };

  // Screenshots of the window until `ready` holds for one, or the limit; the
  // last one taken.
  static std::optional<Shot> shoot_until(Session& s, unsigned long id, const std::function<bool(const Frame&)>& ready) {
    std::optional<Shot> last;
    for (auto until = Clock::now() + kStep; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
      auto w = current(s, id);
      auto image = screenshot(s.x(), s.root());
      if (!w || !image) continue;
      last = Shot{std::move(*image), *w};
      if (ready(last->frame())) break;
    }
    return last;
  }

  static bool click(Session& s, int x, int y) {
    return run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, s.x().tool_env())
        .has_value();
  }
};

TEST_F(Look, StartedWindowShowsTheRingCentredInEitherPalette) {
  Rgb grounds[2];
  for (int i = 0; i < 2; ++i) {
    const std::string palette = i == 0 ? "dark" : "light";
    SCOPED_TRACE(palette);
    Session s(/*window_manager=*/true);
    ASSERT_EQ(s.error(), "");
    // An odd height: the centre falls between two rows, which a page laid
    // out against any other height would miss.
    s.write_store({{"colorMode", palette}, {"windowSizes", {{"disk", {{"width", 800}, {"height", 601}}}}}});
    Child& program = s.launch(TOBBIN_PATH);
    auto window = wait_window(s.x(), "Tobbin", kStart);
    ASSERT_TRUE(window) << program.transcript();
    ASSERT_EQ(window->width, 800);
    ASSERT_EQ(window->height, 601);

    auto shot = shoot_until(s, window->id, [](const Frame& f) { return hub_centre(f).has_value(); });
    ASSERT_TRUE(shot) << "no screenshot of the window";
    const Frame frame = shot->frame();
    std::string trace = "window " + std::to_string(frame.window.x) + "," + std::to_string(frame.window.y) + " " +
                        std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + "\n";
    auto hub = hub_centre(frame, &trace);
    ASSERT_TRUE(hub) << "no hub around the window's centre\n" << trace;
    EXPECT_NEAR(hub->x, frame.width() / 2.0, 2.5) << trace;
    EXPECT_NEAR(hub->y, frame.height() / 2.0, 2.5) << trace;
    // A page of one colour is not drawn: text, lines and the backdrop are.
    EXPECT_GT(share_drawn(frame), 0.005);
    grounds[i] = background(frame);
    EXPECT_TRUE(program.running()) << program.transcript();
  }
  const Rgb& dark = grounds[0];
  const Rgb& light = grounds[1];
  EXPECT_LT(luminance(dark), 40) << "dark ground " << dark.r << "," << dark.g << "," << dark.b;
  EXPECT_GT(luminance(light), 200) << "light ground " << light.r << "," << light.g << "," << light.b;
}

TEST_F(Look, DragBarButtonsMinimizeToggleFullScreenAndClose) {
  Session s(/*window_manager=*/true);
  ASSERT_EQ(s.error(), "");
  s.write_store({{"colorMode", "dark"}, {"windowSizes", {{"disk", {{"width", 720}, {"height", 520}}}}}});
  Child& program = s.launch(TOBBIN_PATH);
  auto started = wait_window(s.x(), "Tobbin", kStart);
  ASSERT_TRUE(started) << program.transcript();
  const unsigned long id = started->id;

  // The three buttons, found on screen; each is clicked at its centre.
  enum { kMinimize, kFullScreen, kClose };
  auto buttons = [&](XWindow& where) -> std::vector<Box> {
    // The frame paints before the page has started, its buttons' glyphs in
    // the fallback font at first: wait for the three squares.
    auto shot = shoot_until(s, id, [](const Frame& f) {
      auto found = window_buttons(f);
      return found.size() == 3 && std::all_of(found.begin(), found.end(), [](const Box& b) {
               return std::abs(b.width() - b.height()) <= 3;
             });
    });
    if (!shot) return {};
    where = shot->window;
    auto found = window_buttons(shot->frame());
    EXPECT_EQ(found.size(), 3u) << "boxes at the right of the drag bar: " << describe(found);
    for (const Box& b : found) {
      // Square boxes, at the bar's middle, with its right end a little way in.
      EXPECT_NEAR(b.width(), b.height(), 3) << describe(found);
      EXPECT_NEAR(b.cy(), kDragBar / 2.0, 3) << describe(found);
    }
    if (found.size() == 3) {
      EXPECT_LT(where.width - 1 - found[kClose].x1, 40) << describe(found);
    }
    return found.size() == 3 ? found : std::vector<Box>{};
  };
  auto wait_for = [&](const std::function<bool(const XWindow&)>& done) {
    for (auto until = Clock::now() + kStep; Clock::now() < until; std::this_thread::sleep_for(50ms))
      if (auto w = current(s, id); w && done(*w)) return true;
    return false;
  };

  // Full screen and back to the size it had.
  XWindow at;
  auto b = buttons(at);
  ASSERT_EQ(b.size(), 3u);
  ASSERT_TRUE(click(s, at.x + b[kFullScreen].cx(), at.y + b[kFullScreen].cy()));
  EXPECT_TRUE(wait_for([](const XWindow& w) { return w.x == 0 && w.y == 0 && w.width == 1280 && w.height == 1024; }))
      << "the window does not cover the screen\n" << program.transcript();
  b = buttons(at);
  ASSERT_EQ(b.size(), 3u);
  ASSERT_TRUE(click(s, at.x + b[kFullScreen].cx(), at.y + b[kFullScreen].cy()));
  EXPECT_TRUE(wait_for([](const XWindow& w) { return w.width == 720 && w.height == 520; }))
      << "the window did not leave full screen\n" << program.transcript();

  // Minimized it is no longer shown; brought back, it closes.
  b = buttons(at);
  ASSERT_EQ(b.size(), 3u);
  ASSERT_TRUE(click(s, at.x + b[kMinimize].cx(), at.y + b[kMinimize].cy()));
  EXPECT_TRUE(wait_for([](const XWindow& w) { return !w.viewable; })) << "the window is still shown";
  EXPECT_TRUE(program.running());
  ASSERT_TRUE(run_tool({"xdotool", "windowactivate", std::to_string(id)}, s.x().tool_env()));
  ASSERT_TRUE(wait_for([](const XWindow& w) { return w.viewable; })) << "the window did not come back";

  b = buttons(at);
  ASSERT_EQ(b.size(), 3u);
  ASSERT_TRUE(click(s, at.x + b[kClose].cx(), at.y + b[kClose].cy()));
  auto code = program.wait_exit(kStep);
  ASSERT_TRUE(code) << "the close button did not end the program\n" << program.transcript();
  EXPECT_EQ(*code, 0) << program.transcript();
}

}  // namespace
