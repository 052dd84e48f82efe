/*
 * Exercises the windows module through a headless shell. It covers how the disk and about windows
 * are built, focusing an open window instead of building a second, saving the disk window's size
 * after resizes, and the window commands a page invokes. QueuedTasksApp holds every spawned task
 * until the test runs it, so each background save runs at a moment the test picks. The Windows
 * fixture swaps the module's pause for one that only records how long it was asked to wait, so
 * saves run without waiting. WindowCommands opens both windows first, then checks that each
 * command answers null and acts on the calling window only.
 */
#include "windows.hpp"

#include <deque>
#include <mutex>

#include "command_fixture.hpp"
#include "commands/commands.hpp"

namespace {

using namespace command_fixture;
using shell::HeadlessWindow;
using std::chrono::milliseconds;

// A shell whose tasks wait in a queue until the test runs them, one at a
// time, on the test thread: the size saves run in a known order.
class QueuedTasksApp : public shell::HeadlessApp {
 public:
  // Queues the task instead of running it. The mutex is there because spawns come from the shell's
  // main thread while the test thread counts and drains the queue.
  void spawn(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  std::size_t pending_tasks() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }
  // Runs the oldest task; false when there is none.
  bool run_next_task() {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return false;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The task runs after the lock is released, so a task that spawns another can take the mutex
    // again without deadlocking.
    task();
    return true;
  }

 private:
  // Mutable so that the const pending_tasks can lock it.
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::data_dir();
    test_support::clear_store();
    app = std::make_unique<QueuedTasksApp>();
    app->set_invoke_handler(commands::invoke_handler);
    app->start();
    // set_pause hands back the pause it replaces; TearDown installs that one again, so later tests
    // get the module's own pause.
    previous_pause = windows::set_pause([this](milliseconds d) {
      // Each save records its wait here instead of sleeping; the burst test checks the recorded
      // durations.
      std::lock_guard lock(pause_mutex);
      pauses.push_back(d);
    });
  }
  void TearDown() override {
    // The app, with any task never run, is destroyed before the real pause returns.
    app.reset();
    windows::set_pause(previous_pause);
  }

  std::shared_ptr<HeadlessWindow> open_disk() {
    return std::static_pointer_cast<HeadlessWindow>(windows::open_disk_window(*app));
  }
  std::shared_ptr<HeadlessWindow> find(const char* label) { return app->headless_window(label); }
  std::size_t window_count() {
    // The window list is read on the main thread through call, like every other shell state in
    // these tests.
    return app->call([&] { return app->windows().size(); });
  }
  // A resize by the user, delivered on the main thread as the shell does.
  void resize(const std::shared_ptr<HeadlessWindow>& w, std::uint32_t width, std::uint32_t height) {
    // For the disk window each such resize is expected to queue one save task; the about window
    // queues none.
    app->call([&] { w->resize(width, height); });
  }
  void run_all_tasks() {
    // Drains the queue, including tasks queued by tasks that ran.
    while (app->run_next_task()) {
    }
  }
  json stored_sizes() { return test_support::read_store_json().at("windowSizes"); }

  std::unique_ptr<QueuedTasksApp> app;
  windows::Pause previous_pause;
  std::mutex pause_mutex;
  std::vector<milliseconds> pauses;
};

TEST_F(Windows, DiskWindowIsBuiltFromTheStoredSize) {
  // A store that cannot be used yields the full default of 720x700, even when one side is valid.
  // The loader replaces the whole entry, unlike stored_disk_size below, which falls back one side
  // at a time.
  const struct {
    json sizes;  // windowSizes as stored; null: no store at all
    double width, height;
  } cases[] = {
      {{{"disk", {{"width", 800}, {"height", 600}}}}, 800, 600},
      {nullptr, 720, 700},
      // The loader puts the default in place of an entry it cannot use.
      {{{"disk", {{"width", "720"}, {"height", 650}}}}, 720, 700},
      {{{"disk", {{"width", 0}, {"height", 650}}}}, 720, 700},
  };
  for (const auto& c : cases) {
    test_support::clear_store();
    // Only cases with sizes write a store; the null case keeps the cleared one.
    if (!c.sizes.is_null()) seed(json::array(), {{"windowSizes", c.sizes}});
    auto w = open_disk();
    ASSERT_TRUE(w) << c.sizes.dump();
    const shell::WindowSpec& spec = w->spec();
    EXPECT_EQ(spec.label, "disk-window");
    EXPECT_EQ(spec.page, "disk-window/index.html");
    EXPECT_EQ(spec.title, "Tobbin");
    EXPECT_EQ(spec.width, c.width) << c.sizes.dump();
    EXPECT_EQ(spec.height, c.height) << c.sizes.dump();
    EXPECT_EQ(spec.min_width, 300);
    EXPECT_EQ(spec.min_height, 220);
    EXPECT_FALSE(spec.decorations);
    EXPECT_EQ(std::vector<int>(spec.background, spec.background + 4), (std::vector<int>{3, 14, 24, 255}));
    EXPECT_TRUE(spec.accept_first_click);
    EXPECT_TRUE(spec.on_resized);
    // Closing makes the next case build a new window rather than focus this one.
    app->call([&] { w->close(); });
  }
}

TEST(StoredDiskSize, TakesEachNumberAndFallsBackPerSide) {
  // Any number counts, fractions and negatives included. A missing or non-numeric side alone falls
  // back (540 wide, 440 high): {"720", 700} gives 540x700. Anything other than an object under
  // "disk" gives 540x440.
  const struct {
    json doc;
    double width, height;
  } cases[] = {
      {{{"windowSizes", {{"disk", {{"width", 800}, {"height", 600}}}}}}, 800, 600},
      {{{"windowSizes", {{"disk", {{"width", "720"}, {"height", 700}}}}}}, 540, 700},
      {{{"windowSizes", {{"disk", {{"width", 800.5}, {"height", -3}}}}}}, 800.5, -3},
      {{{"windowSizes", {{"disk", {{"width", 800}}}}}}, 800, 440},
      {{{"windowSizes", {{"disk", 5}}}}, 540, 440},
      {{{"windowSizes", {{"main", {{"width", 800}, {"height", 600}}}}}}, 540, 440},
      {{{"windowSizes", json::array()}}, 540, 440},
      {json::object(), 540, 440},
  };
  for (const auto& c : cases) {
    auto [width, height] = windows::stored_disk_size(c.doc);
    EXPECT_EQ(width, c.width) << c.doc.dump();
    EXPECT_EQ(height, c.height) << c.doc.dump();
  }
}

TEST_F(Windows, AboutWindowHasItsOwnFixedSizeAndNoHandler) {
  windows::open_about_window(*app);
  auto w = find("about-window");
  ASSERT_TRUE(w);
  const shell::WindowSpec& spec = w->spec();
  EXPECT_EQ(spec.page, "about-window/index.html");
  EXPECT_EQ(spec.title, "About Tobbin");
  EXPECT_EQ(spec.width, 620);
  EXPECT_EQ(spec.height, 520);
  EXPECT_EQ(spec.min_width, 400);
  EXPECT_EQ(spec.min_height, 300);
  EXPECT_FALSE(spec.decorations);
  EXPECT_EQ(std::vector<int>(spec.background, spec.background + 4), (std::vector<int>{3, 14, 24, 255}));
  EXPECT_TRUE(spec.accept_first_click);
  // The about window has no resize handler, so the resize below can queue no save.
  EXPECT_FALSE(spec.on_resized);

  // Resizing it saves nothing.
  resize(w, 900, 900);
  EXPECT_EQ(app->pending_tasks(), 0u);
}

TEST_F(Windows, OpeningAgainFocusesTheOpenWindowAndBuildsNoSecond) {
  auto disk = open_disk();
  ASSERT_TRUE(disk);
  app->call([&] { disk->minimize(); });
  // A second open returns the same window.
  EXPECT_EQ(windows::open_disk_window(*app), disk);
  windows::open_about_window(*app);
  auto about = find("about-window");
  ASSERT_TRUE(about);
  windows::open_about_window(*app);

  // Two opens of each window leave two windows and one focus on each.
  EXPECT_EQ(window_count(), 2u);
  EXPECT_EQ(disk->focus_count(), 1);
  EXPECT_EQ(about->focus_count(), 1);
  EXPECT_EQ(find("about-window"), about);
  // Opening alone does not bring a minimized window back.
  EXPECT_TRUE(disk->state().minimized);
}

TEST_F(Windows, ShowBringsBackAHiddenMinimizedWindowOrOpensOne) {
  windows::show_disk_window(*app);
  auto disk = find("disk-window");
  ASSERT_TRUE(disk);
  EXPECT_GE(disk->focus_count(), 1);

  app->call([&] { disk->minimize(); });
  windows::show_disk_window(*app);
  auto s = disk->state();
  EXPECT_FALSE(s.minimized);
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(window_count(), 1u);
}

TEST_F(Windows, AWindowThatCannotBeBuiltIsDroppedSilently) {
  app->fail_window_creation("no display");
  testing::internal::CaptureStderr();
  // Every open path fails quietly: no stderr output, no window, and no message to the pages.
  EXPECT_FALSE(windows::open_disk_window(*app));
  windows::show_disk_window(*app);
  windows::open_about_window(*app);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(window_count(), 0u);
  EXPECT_TRUE(app->messages().empty());
}

TEST_F(Windows, ABurstOfResizesIsSavedOnceWithTheFinalSize) {
  // The other entries, including the non-object "other", come back unchanged after the save. The
  // disk entry is rewritten with width and height only, so "extra" is dropped.
  seed(json::array(), {{"windowSizes",
                        {{"disk", {{"width", 640}, {"height", 480}, {"extra", true}}},
                         {"main", {{"width", 500}, {"height", 400}}},
                         {"other", 5}}}});
  auto w = open_disk();
  ASSERT_TRUE(w);
  resize(w, 700, 500);
  resize(w, 710, 510);
  resize(w, 720, 520);
  ASSERT_EQ(app->pending_tasks(), 3u);

  // The first two tasks belong to superseded resizes and must leave the store byte for byte as it
  // was.
  StoreState before = store_state();
  ASSERT_TRUE(app->run_next_task());
  ASSERT_TRUE(app->run_next_task());
  EXPECT_TRUE(store_state() == before) << "a superseded save wrote the store";

  // Only the last task writes, and it writes the final size.
  ASSERT_TRUE(app->run_next_task());
  EXPECT_EQ(stored_sizes(), json({{"disk", {{"width", 720}, {"height", 520}}},
                                  {"main", {{"width", 500}, {"height", 400}}},
                                  {"other", 5}}));
  // Each of the three tasks paused once for 500 ms before deciding whether to save.
  EXPECT_EQ(pauses, std::vector<milliseconds>(3, milliseconds(500)));
}

TEST_F(Windows, SavedSizesAreLogicalPixelsRoundedHalfAwayFromZero) {
  const struct {
    double scale;
    std::uint32_t width, height;
    std::int64_t stored_width, stored_height;
  } cases[] = {
      {1.25, 901, 899, 721, 719},
      {2, 1441, 1439, 721, 720},  // 720.5 and 719.5 both round up
      {1.5, 1080, 1050, 720, 700},
      {1, 0, 0, 0, 0},
  };
  auto w = open_disk();
  ASSERT_TRUE(w);
  for (const auto& c : cases) {
    // Each case saves through the same window, so its size is rewritten each time.
    w->set_scale(c.scale);
    resize(w, c.width, c.height);
    run_all_tasks();
    json disk = test_support::read_store_json()["windowSizes"]["disk"];
    EXPECT_EQ(disk, json({{"width", c.stored_width}, {"height", c.stored_height}}))
        << c.width << "x" << c.height << " at " << c.scale;
  }
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. 0/0 is not a number and gives 0. 5/0
// and 5/-0.0 are infinities of opposite sign and saturate to the int64 limits. The last literal is
// 2^63 as a double, one past the int64 maximum, so it saturates too.
TEST(LogicalPixels, SaturatesAndTurnsNotANumberIntoZero) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    double physical, scale;
    std::int64_t expected;
  } cases[] = {
      {2.5, 1, 3},     {-2.5, 1, -3},  {0, 0, 0},       {5, 0, kMax},
      {5, -0.0, kMin}, {1e30, 1, kMax}, {-1e30, 1, kMin}, {9223372036854775807.0, 1, kMax},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windows::logical_pixels(c.physical, c.scale), c.expected) << c.physical << " / " << c.scale;
}

TEST_F(Windows, ASizeThatCannotBeReadIsNotSaved) {
  auto w = open_disk();
  ASSERT_TRUE(w);
  // With the size unreadable, the save has nothing to write and no store file is created.
  w->set_readable(false);
  resize(w, 800, 600);
  run_all_tasks();
  EXPECT_FALSE(store_state().exists);

  // A window closed before its save runs: the save fails harmlessly.
  w->set_readable(true);
  resize(w, 810, 610);
  // The close happens after the save is queued and before it runs.
  app->call([&] { w->close(); });
  run_all_tasks();
  EXPECT_FALSE(store_state().exists);
}

TEST_F(Windows, AWaitingSaveNeverHoldsAClosedWindow) {
  auto w = open_disk();
  ASSERT_TRUE(w);
  resize(w, 810, 610);
  ASSERT_EQ(app->pending_tasks(), 1u);
  // The weak pointer sees the window's end without keeping it alive.
  std::weak_ptr<HeadlessWindow> watch = w;
  // Closed, and the shell and this test let go of it on the main thread:
  // the waiting save must not be what keeps it, or the window would be
  // destroyed on the save's thread.
  app->call([&] { w->close(); });
  app->call([&] { w.reset(); });
  // Expired while the save is still queued: the task holds no strong reference to the window.
  EXPECT_TRUE(watch.expired());
  run_all_tasks();
  EXPECT_FALSE(store_state().exists);
}

TEST_F(Windows, AReopenedDiskWindowCountsItsResizesAfresh) {
  auto first = open_disk();
  ASSERT_TRUE(first);
  resize(first, 800, 600);
  resize(first, 810, 610);
  run_all_tasks();
  app->call([&] { first->close(); });

  auto second = open_disk();
  ASSERT_TRUE(second);
  // A new window under the same label, built from the 810x610 that the first window saved last.
  ASSERT_NE(second, first);
  EXPECT_EQ(second->spec().width, 810);
  resize(second, 900, 700);
  run_all_tasks();
  // The new window's single resize is saved at once. The earlier window's resizes do not make this
  // one look superseded.
  EXPECT_EQ(stored_sizes()["disk"], json({{"width", 900}, {"height", 700}}));
}

class WindowCommands : public Windows {
 protected:
  void SetUp() override {
    Windows::SetUp();
    disk = open_disk();
    windows::open_about_window(*app);
    about = find("about-window");
    ASSERT_TRUE(disk && about);
  }
  // A window command from the disk window; it must resolve null.
  void command(const std::string& name, const char* window = "disk-window") {
    auto o = app->invoke(name, json::object(), std::string(window));
    EXPECT_FALSE(o.error) << name << ": " << o.error.value_or("");
    EXPECT_EQ(o.result, json(nullptr)) << name;
  }
  // All three states change together on the main thread. Readable false makes the window's state
  // unknown to the commands.
  void set_state(bool maximized, bool fullscreen, bool readable) {
    app->call([&] {
      maximized ? disk->maximize() : disk->unmaximize();
      disk->set_fullscreen(fullscreen);
      disk->set_readable(readable);
    });
  }

  std::shared_ptr<HeadlessWindow> disk, about;
};

TEST_F(WindowCommands, MaximizeTogglesAndMaximizesWhenTheStateCannotBeRead) {
  const struct {
    bool maximized, readable, after;
  } cases[] = {{false, true, true}, {true, true, false}, {false, false, true}, {true, false, true}};
  for (const auto& c : cases) {
    set_state(c.maximized, false, c.readable);
    command("window_maximize");
    EXPECT_EQ(disk->state().maximized, c.after) << c.maximized << " " << c.readable;
  }
  EXPECT_FALSE(about->state().maximized);
}

TEST_F(WindowCommands, FullScreenTwiceReturnsAndUnreadableTurnsItOn) {
  command("window_fullscreen");
  EXPECT_TRUE(disk->state().fullscreen);
  command("window_fullscreen");
  EXPECT_FALSE(disk->state().fullscreen);

  // Full screen is already on but cannot be read, so the command turns it on and it stays on.
  set_state(false, true, false);
  command("window_fullscreen");
  EXPECT_TRUE(disk->state().fullscreen);
}

TEST_F(WindowCommands, RestoreOnlyLeavesMaximized) {
  const struct {
    bool maximized, readable, after;
  } cases[] = {{true, true, false}, {false, true, false}, {true, false, true}};
  for (const auto& c : cases) {
    set_state(c.maximized, true, c.readable);
    app->call([&] { disk->minimize(); });
    command("window_restore");
    auto s = disk->state();
    EXPECT_EQ(s.maximized, c.after) << c.maximized << " " << c.readable;
    // Full screen and minimized stay as they were.
    EXPECT_TRUE(s.fullscreen);
    EXPECT_TRUE(s.minimized);
  }
}

TEST_F(WindowCommands, MinimizeAndCloseActOnTheCallingWindowOnly) {
  // Minimize goes to the about window because it is the caller, and the disk window is untouched.
  command("window_minimize", "about-window");
  EXPECT_TRUE(about->state().minimized);
  EXPECT_FALSE(disk->state().minimized);

  command("window_close");
  EXPECT_TRUE(disk->state().closed);
  EXPECT_FALSE(find("disk-window"));
  EXPECT_TRUE(find("about-window"));

  // A window that is gone still answers null.
  for (const char* name : {"window_ready", "window_minimize", "window_maximize", "window_fullscreen",
                           "window_restore", "window_close"})
    command(name);
}

TEST_F(WindowCommands, ReadyZoomsOnlyTheCallingPageToTheSnappedTextScale) {
  const struct {
    json scale;  // null: not stored
    double zoom;
  } cases[] = {{1.3, 1.25}, {1.375, 1.25}, {"x", 1.0}, {nullptr, 1.0}, {1.5, 1.5}, {7, 1.5}};
  for (const auto& c : cases) {
    json extra = json::object();
    if (!c.scale.is_null()) extra["textScale"] = c.scale;
    seed(json::array(), extra);
    command("window_ready");
    auto zooms = disk->zooms();
    ASSERT_FALSE(zooms.empty());
    EXPECT_EQ(zooms.back(), c.zoom) << c.scale.dump();
  }
  // One zoom per window_ready, and only on the calling disk window.
  EXPECT_EQ(disk->zooms().size(), std::size(cases));
  EXPECT_TRUE(about->zooms().empty());
}

TEST_F(WindowCommands, ACallerThatIsNotAWindowIsRejected) {
  set_state(false, false, true);
  for (const char* name : {"window_ready", "window_minimize", "window_maximize", "window_fullscreen",
                           "window_restore", "window_close"}) {
    // No calling window: every command fails with the same message and no result, and the disk
    // window's state stays as set.
    auto o = app->invoke(name, json::object(), std::nullopt);
    EXPECT_EQ(o.error, std::string("the calling web view is not a window")) << name;
    EXPECT_FALSE(o.result) << name;
  }
  auto s = disk->state();
  EXPECT_FALSE(s.minimized || s.maximized || s.fullscreen || s.closed);
  EXPECT_TRUE(s.zooms.empty());
}

}  // namespace
