// Files dragged from another X client onto the disk window: the drag source
// helper offers them by XDND and xdotool moves the pointer. The test page of
// tobbin-e2e reports every drag-drop event that reaches it; the program as it
// ships adds the dropped files to the disk being edited.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

constexpr auto kStart = 30s;
constexpr auto kStep = 15s;
// XDND is a conversation between two clients over the server: a motion that
// follows its predecessor too closely is folded into it or outruns the
// target's status reply, so the pointer moves in small steps with a pause.
constexpr auto kMotionPause = 40ms;
constexpr int kDragBar = 28;  // rows at the top of the window that the drag bar takes

class Drop : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xwininfo", "xdotool"})
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }

  static bool xdotool(Session& s, const std::vector<std::string>& args) { return e2e::xdotool(s.x(), args); }

  static bool move(Session& s, int x, int y) { return pointer_to(s.x(), x, y); }

  // Moves the pointer from (x0, y0) to (x1, y1) in steps.
  static bool glide(Session& s, int x0, int y0, int x1, int y1) {
    const int steps = std::max(8, std::max(std::abs(x1 - x0), std::abs(y1 - y0)) / 15);
    for (int i = 1; i <= steps; ++i) {
      if (!move(s, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps)) return false;
      std::this_thread::sleep_for(kMotionPause);
    }
    return true;
  }

  static bool wait_out_line(Child& c, const std::string& text, Clock::duration timeout) {
    for (auto until = Clock::now() + timeout; Clock::now() < until; std::this_thread::sleep_for(20ms))
      for (const auto& l : c.out_lines())
        if (l.text == text) return true;
    return false;
  }

  // Starts the drag source beside `target` (or below it when the screen has
  // no room at its right of the harness's 1280-pixel screen), offering
  // `paths`; null after a failed assertion. `hold_first`: the source answers
  // its first request for the files only once the drag has left the target.
  static std::unique_ptr<Child> start_source(Session& s, const XWindow& target, const std::vector<fs::path>& paths,
                                             XWindow& at, bool hold_first = false) {
    int sx = target.x + target.width + 40, sy = target.y + 40;
    if (sx + 120 > 1280) sx = target.x + 40, sy = target.y + target.height + 40;
    std::vector<std::string> argv{TOBBIN_DRAG_SOURCE_PATH};
    if (hold_first) argv.push_back("--hold-first");
    argv.insert(argv.end(), {std::to_string(sx), std::to_string(sy)});
    for (const auto& p : paths) argv.push_back(p.string());
    auto source = Child::start(argv, s.program_env());
    EXPECT_TRUE(source);
    if (!source) return nullptr;
    EXPECT_TRUE(wait_out_line(*source, "ready", kStart)) << source->transcript();
    auto found = wait_window(s.x(), "Drag source", kStep);
    EXPECT_TRUE(found) << source->transcript();
    if (!found) return nullptr;
    at = *found;
    return source;
  }

  // Files whose names a URI must escape, so that the path the page gets is
  // the file's own only when the list was decoded.
  static std::vector<fs::path> make_files(Session& s) {
    const fs::path files = s.root() / "files";
    fs::create_directories(files);
    const std::vector<fs::path> paths{files / "report 100%.txt", files / "\u00dcn\u00efcode #1.md"};
    for (const auto& p : paths) std::ofstream(p) << "x\n";
    return paths;
  }

  // The payloads of the page's drag-drop events so far, in order.
  static std::vector<json> drag_events(Child& program) {
    std::vector<json> out;
    for (const auto& r : reports(program))
      if (r.label == "disk-window" && r.body.value("kind", "") == "drag") out.push_back(r.body["payload"]);
    return out;
  }

  static std::optional<json> wait_drag_event(Child& program, const std::string& type, Clock::duration timeout,
                                             const json& position = nullptr) {
    for (auto until = Clock::now() + timeout; Clock::now() < until; std::this_thread::sleep_for(20ms))
      for (const auto& e : drag_events(program))
        if (e.value("type", "") == type && (position.is_null() || e.value("position", json()) == position)) return e;
    return std::nullopt;
  }

  static std::string events_text(Child& program) {
    std::string out;
    for (const auto& e : drag_events(program)) out += e.dump() + "\n";
    return out;
  }
};

// The window's native side turns the XDND conversation into the page's
// events: the files come in with the first motion, each further motion is an
// "over", and the release is one "drop" with the decoded paths and the
// position in the view.
TEST_F(Drop, FilesDraggedFromAnotherClientReachThePageAsOneDropWithTheirPathsAndPosition) {
  Session s;
  ASSERT_EQ(s.error(), "");
  const auto paths = make_files(s);
  s.write_store({{"e2e", {{"disk-window", {{"name", "drop"}}}}}});
  Child& program = s.launch(TOBBIN_E2E_PATH);
  auto target = wait_window(s.x(), "Tobbin", kStart);
  ASSERT_TRUE(target) << program.transcript();
  ASSERT_TRUE(s.wait_report("disk-window", "drop-listening", kStart)) << program.transcript();
  XWindow at;
  auto source = start_source(s, *target, paths, at);
  ASSERT_TRUE(source);

  // Pressed inside the source, moved past GTK's drag threshold, then onto
  // the window; released once the page has seen the files come in.
  const int x0 = at.x + at.width / 2, y0 = at.y + at.height / 2;
  const int dx = 200, dy = 150;  // the drop point, in the window
  const int x1 = target->x + dx, y1 = target->y + dy;
  ASSERT_TRUE(move(s, x0, y0));
  std::this_thread::sleep_for(kMotionPause);
  ASSERT_TRUE(xdotool(s, {"mousedown", "1"}));
  ASSERT_TRUE(glide(s, x0, y0, x1 + 20, y1 + 20));
  auto enter = wait_drag_event(program, "enter", kStep);
  if (!enter) xdotool(s, {"mouseup", "1"});
  ASSERT_TRUE(enter) << events_text(program) << source->transcript() << program.transcript();
  ASSERT_TRUE(glide(s, x1 + 20, y1 + 20, x1, y1));
  // The target answers one position at a time and keeps the last it had
  // for the drop: the release waits until the page has seen the last one.
  const json position{{"x", dx}, {"y", dy}};  // physical pixels; the screen's scale is one
  ASSERT_TRUE(wait_drag_event(program, "over", kStep, position)) << events_text(program);
  ASSERT_TRUE(xdotool(s, {"mouseup", "1"}));

  auto drop = wait_drag_event(program, "drop", kStep);
  ASSERT_TRUE(drop) << events_text(program) << source->transcript() << program.transcript();
  EXPECT_TRUE(wait_out_line(*source, "end", kStep)) << source->transcript();

  json expected = json::array();
  for (const auto& p : paths) expected.push_back(p.string());
  EXPECT_EQ((*enter)["paths"], expected);
  EXPECT_EQ((*drop)["paths"], expected);
  // In the view, which is the whole window.
  EXPECT_EQ((*drop)["position"], position) << events_text(program);

  // One drag in, one drop: the leave GTK sends right before a drop is not
  // passed on.
  auto events = drag_events(program);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().value("type", ""), "enter") << events_text(program);
  EXPECT_EQ(events.back().value("type", ""), "drop") << events_text(program);
  for (std::size_t i = 1; i + 1 < events.size(); ++i)
    EXPECT_EQ(events[i].value("type", ""), "over") << events_text(program);
  EXPECT_TRUE(program.running());
}

// Where the page stands after the events so far: empty when every "enter"
// was ended by one "leave" or "drop" and nothing came outside a drag, else
// what broke the order.
std::string order_fault(const std::vector<json>& events) {
  bool lit = false;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string type = events[i].value("type", "");
    if (type == "enter" && lit) return "a second enter at " + std::to_string(i);
    if (type != "enter" && !lit) return "\"" + type + "\" outside a drag at " + std::to_string(i);
    lit = type == "enter" || type == "over";
  }
  return lit ? "the last drag never ended" : "";
}

// A source that answers slowly: the drag has come in and gone out again
// before the files are known. The page never hears a leave before its enter,
// nor an enter that nothing ends; the next drag in and out is one enter and
// one leave.
TEST_F(Drop, ADragThatLeavesBeforeItsFilesAreKnownLeavesThePageAsItWas) {
  Session s;
  ASSERT_EQ(s.error(), "");
  const auto paths = make_files(s);
  s.write_store({{"e2e", {{"disk-window", {{"name", "drop"}}}}}});
  Child& program = s.launch(TOBBIN_E2E_PATH);
  auto target = wait_window(s.x(), "Tobbin", kStart);
  ASSERT_TRUE(target) << program.transcript();
  ASSERT_TRUE(s.wait_report("disk-window", "drop-listening", kStart)) << program.transcript();
  XWindow at;
  auto source = start_source(s, *target, paths, at, /*hold_first=*/true);
  ASSERT_TRUE(source);

  const int x0 = at.x + at.width / 2, y0 = at.y + at.height / 2;
  const int x1 = target->x + target->width / 2, y1 = target->y + target->height / 2;
  // Each drag ends on the bare screen beside the source.
  const bool beside = at.x >= target->x + target->width;
  const int x2 = beside ? x0 : at.x + at.width + 100, y2 = beside ? at.y + at.height + 100 : y0;
  auto in_and_out = [&](const std::string& inside) {
    EXPECT_TRUE(move(s, x0, y0));
    std::this_thread::sleep_for(kMotionPause);
    const std::size_t from = source->out_lines().size();
    EXPECT_TRUE(xdotool(s, {"mousedown", "1"}));
    EXPECT_TRUE(glide(s, x0, y0, x1, y1));
    const bool seen = source->wait_out_line([&](const std::string& l) { return l == inside; }, kStep, from).has_value();
    EXPECT_TRUE(seen) << "no \"" << inside << "\"\n" << source->transcript() << program.transcript();
    EXPECT_TRUE(glide(s, x1, y1, x2, y2));
    EXPECT_TRUE(xdotool(s, {"mouseup", "1"}));
    return seen;
  };

  // The source holds the files until the drag has left the window.
  ASSERT_TRUE(in_and_out("asked"));
  ASSERT_TRUE(wait_out_line(*source, "sent 2", kStep)) << source->transcript();
  ASSERT_TRUE(wait_out_line(*source, "end", kStep)) << source->transcript();

  // The next drag, from a source that answers at once: the page hears it
  // come in and go out.
  source.reset();
  source = start_source(s, *target, paths, at);
  ASSERT_TRUE(source);
  ASSERT_TRUE(in_and_out("sent 2"));
  ASSERT_TRUE(wait_drag_event(program, "enter", kStep)) << events_text(program) << program.transcript();
  ASSERT_TRUE(wait_drag_event(program, "leave", kStep)) << events_text(program) << program.transcript();
  EXPECT_TRUE(wait_out_line(*source, "end", kStep)) << source->transcript();
  EXPECT_EQ(order_fault(drag_events(program)), "") << events_text(program);
  EXPECT_TRUE(program.running());
}

// The DATA button of the one disk's card: in the light palette the only
// pure white on the page. Found once two screenshots in a row agree, so
// that the fan has stopped moving; none when it cannot be seen.
std::optional<std::pair<int, int>> find_data_button(Session& s, const XWindow& w) {
  std::optional<std::tuple<int, int, int, int>> last;
  for (auto until = Clock::now() + kStep; Clock::now() < until;) {
    auto shot = screenshot(s.x(), s.root());
    if (!shot) return std::nullopt;
    int x0 = w.width, y0 = w.height, x1 = -1, y1 = -1;
    for (int y = kDragBar; y < w.height && w.y + y < shot->height; ++y)
      for (int x = 0; x < w.width && w.x + x < shot->width; ++x) {
        const unsigned char* p = shot->at(w.x + x, w.y + y);
        if (p[0] == 255 && p[1] == 255 && p[2] == 255)
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    // A button's size: anything larger or smaller is not the button.
    const bool button = x1 >= 0 && x1 - x0 >= 20 && x1 - x0 <= 120 && y1 - y0 >= 12 && y1 - y0 <= 60;
    auto box = std::make_tuple(x0, y0, x1, y1);
    if (button && last == box) return std::make_pair((x0 + x1) / 2, (y0 + y1) / 2);
    last = button ? std::optional(box) : std::nullopt;
    std::this_thread::sleep_for(200ms);
  }
  return std::nullopt;
}

// Whether the disk's DATA panel has opened: it is white, and it opens only
// once the page holds the disk's data for editing.
bool wait_data_panel(Session& s, const XWindow& w) {
  for (auto until = Clock::now() + kStep; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
    auto shot = screenshot(s.x(), s.root());
    if (!shot) return false;
    long white = 0;
    for (int y = 0; y < w.height && w.y + y < shot->height; ++y)
      for (int x = 0; x < w.width && w.x + x < shot->width; ++x) {
        const unsigned char* p = shot->at(w.x + x, w.y + y);
        white += p[0] == 255 && p[1] == 255 && p[2] == 255;
      }
    if (white * 10 > static_cast<long>(w.width) * w.height) return true;
  }
  return false;
}

json external_files(Session& s) {
  auto doc = s.read_store();
  if (!doc) return nullptr;
  for (const auto& d : (*doc)["disks"])
    if (d.value("id", "") == "d1") return d["launch"].value("externalFiles", json());
  return nullptr;
}

// The whole road in the program as it ships: the disk is opened for editing
// from its DATA button, files are dropped anywhere on the window, and the
// disk keeps them in its store.
TEST_F(Drop, FilesDroppedOnTheWindowAreAddedToTheDiskBeingEdited) {
  if (!have_program("import")) GTEST_SKIP() << "ImageMagick's import is not installed";
  Session s;
  ASSERT_EQ(s.error(), "");
  const auto paths = make_files(s);
  s.write_store({{"colorMode", "light"},
                 {"windowSizes", {{"disk", {{"width", 720}, {"height", 700}}}}},
                 {"disks",
                  {{{"id", "d1"},
                    {"name", "Work"},
                    {"launch",
                     {{"apps", json::array()},
                      {"urls", json::array()},
                      {"externalFiles", json::array()},
                      {"order", {"apps", "urls", "externalFiles"}}}}}}}});
  Child& program = s.launch(TOBBIN_PATH);
  auto target = wait_window(s.x(), "Tobbin", kStart);
  ASSERT_TRUE(target) << program.transcript();

  auto data = find_data_button(s, *target);
  ASSERT_TRUE(data) << "the DATA button of the disk was not found on screen\n" << program.transcript();
  ASSERT_TRUE(move(s, target->x + data->first, target->y + data->second));
  ASSERT_TRUE(xdotool(s, {"click", "1"}));
  ASSERT_TRUE(wait_data_panel(s, *target)) << "the DATA panel did not open\n" << program.transcript();

  XWindow at;
  auto source = start_source(s, *target, paths, at);
  ASSERT_TRUE(source);
  const int x0 = at.x + at.width / 2, y0 = at.y + at.height / 2;
  const int x1 = target->x + target->width / 2, y1 = target->y + target->height / 2;
  ASSERT_TRUE(move(s, x0, y0));
  std::this_thread::sleep_for(kMotionPause);
  ASSERT_TRUE(xdotool(s, {"mousedown", "1"}));
  ASSERT_TRUE(glide(s, x0, y0, x1 + 20, y1 + 20));
  // The window takes the files as soon as the drag comes in.
  const bool entered = wait_out_line(*source, "sent 2", kStep);
  if (!entered) xdotool(s, {"mouseup", "1"});
  ASSERT_TRUE(entered) << source->transcript() << program.transcript();
  ASSERT_TRUE(glide(s, x1 + 20, y1 + 20, x1, y1));
  ASSERT_TRUE(xdotool(s, {"mouseup", "1"}));
  EXPECT_TRUE(wait_out_line(*source, "end", kStep)) << source->transcript();

  json expected = json::array();
  for (const auto& p : paths) expected.push_back({{"name", p.filename().string()}, {"path", p.string()}});
  json files;
  for (auto until = Clock::now() + kStep; Clock::now() < until; std::this_thread::sleep_for(50ms))
    if ((files = external_files(s)) == expected) break;
  EXPECT_EQ(files, expected) << program.transcript();
  EXPECT_TRUE(program.running());
  for (const auto& l : program.err_lines())
    EXPECT_EQ(l.text.find("[tobbin] JS error"), std::string::npos) << l.text;
}

}  // namespace
