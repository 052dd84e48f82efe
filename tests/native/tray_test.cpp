/*
 * Tests the tray. It checks the menu rows that tray_menu_items builds from a settings document,
 * how the icon is created, refreshed and kept current by disk commands, and how concurrent or
 * delayed refreshes resolve. It also covers the pending-launch mailbox filled by tray choices, the
 * global shortcut's pop-up, and start-up through setup_app. describe turns menu items into
 * comparable strings and with_head prefixes the two fixed rows. GatedApp holds back main-thread
 * posts from chosen threads, so a refresh can be stopped half way while another change lands.
 */
#include "tray.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <sstream>
#include <thread>

#include "command_fixture.hpp"
#include "commands/commands.hpp"
#include "hooks.hpp"
#include "menu_fixture.hpp"
#include "menu.hpp"
#include "settings.hpp"
#include "startup.hpp"

namespace {

using namespace command_fixture;
using Strings = std::vector<std::string>;

// "id|text|on" for an item, "---" for a separator.
Strings describe(const std::vector<shell::MenuItem>& items) {
  // Separators become "---" and platform-standard items become "standard?". Every other item
  // becomes id|text|on or off, with "|accel" added when it has an accelerator.
  Strings rows;
  for (const auto& m : items) {
    if (m.kind == shell::MenuItem::Kind::separator)
      rows.push_back("---");
    else if (m.kind == shell::MenuItem::Kind::standard)
      rows.push_back("standard?");
    else
      rows.push_back(m.id + "|" + m.text + "|" + (m.enabled ? "on" : "off") + (m.accelerator.empty() ? "" : "|accel"));
  }
  return rows;
}

// Every menu in these tests begins with the Show row and a separator.
const Strings kHead{"tray-show|Show Tobbin|on", "---"};
Strings with_head(Strings rest) {
  Strings all = kHead;
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}
// A disabled placeholder row. The cases below show it appears only when disks is missing, is not
// an array, or is an empty array.
const Strings kNoDisks = with_head({"tray-no-disks|No Disks|off"});

TEST(TrayMenuItems, FollowTheDisksInOrderAndMarkTheCurrentOne) {
  const struct {
    const char* name;
    json doc;
    Strings rows;
  } cases[] = {
      {"no disks", {{"disks", json::array()}, {"currentDiskId", nullptr}}, kNoDisks},
      {"disks is text", {{"disks", "Work"}}, kNoDisks},
      {"disks is an object", {{"disks", {{"id", "a"}, {"name", "Work"}}}}, kNoDisks},
      {"no disks member", json::object(), kNoDisks},
      {"Play is current",
       {{"disks", {{{"id", "w"}, {"name", "Work"}}, {{"id", "p"}, {"name", "Play"}}}}, {"currentDiskId", "p"}},
       with_head({"tray-disk:w|  Work|on", "tray-disk:p|\u2713 Play|on"})},
      {"current is null",
       {{"disks", {{{"id", "w"}, {"name", "Work"}}, {{"id", "p"}, {"name", "Play"}}}}, {"currentDiskId", nullptr}},
       with_head({"tray-disk:w|  Work|on", "tray-disk:p|  Play|on"})},
      {"current is not text",
       {{"disks", {{{"id", "1"}, {"name", "One"}}}}, {"currentDiskId", 1}},
       with_head({"tray-disk:1|  One|on"})},
      {"current names no disk",
       {{"disks", {{{"id", "w"}, {"name", "Work"}}}}, {"currentDiskId", "W"}},
       with_head({"tray-disk:w|  Work|on"})},
      {"names: not text, empty, kept as they are",
       {{"disks",
         {{{"id", "a"}, {"name", 7}}, {{"id", "b"}}, {{"id", "c"}, {"name", ""}}, {{"id", "d"}, {"name", "_Dev & Ops_"}}}},
        {"currentDiskId", "c"}},
       with_head({"tray-disk:a|  Untitled|on", "tray-disk:b|  Untitled|on", "tray-disk:c|\u2713 |on",
                  "tray-disk:d|  _Dev & Ops_|on"})},
      {"unusable elements are skipped",
       {{"disks",
         {"text", 3, nullptr, json::array({"x"}), {{"id", ""}, {"name", "Empty"}}, {{"id", 5}, {"name", "Five"}},
          {{"name", "NoId"}}, {{"id", " "}, {"name", "Space"}}}},
        {"currentDiskId", ""}},
       with_head({"tray-disk: |  Space|on"})},
      {"none qualifies: only the first two entries",
       {{"disks", {{{"id", ""}, {"name", "Empty"}}, 1}}}, kHead},
  };
  // The case name is streamed into any failure to identify the row set.
  for (const auto& c : cases) EXPECT_EQ(describe(tray::tray_menu_items(c.doc)), c.rows) << c.name;
}

class Tray : public menu_fixture::HookedCommandTest {
 protected:
  // Reads the menu of the icon with id tray::kTrayId. If there is no icon, it records a failure
  // and returns no rows.
  Strings tray_rows() {
    auto t = app->tray(tray::kTrayId);
    EXPECT_TRUE(t) << "no tray icon";
    return t ? describe(t->menu) : Strings{};
  }
  std::size_t window_count() {
    // Reads the window list through app->call instead of directly from the test thread.
    return app->call([&] { return app->windows().size(); });
  }
};

TEST_F(Tray, TheIconIsBuiltFromTheStoreAndFollowsDiskCommands) {
  // The disk with an empty id is skipped and the name false shows as "Untitled", while p stays
  // current.
  seed(json::array({disk("w", "Work"), disk("", "Nameless id"), json{{"id", "p"}, {"name", false}}}),
       {{"currentDiskId", "p"}});
  // A nullopt result means the icon was created.
  ASSERT_EQ(app->create_tray(), std::nullopt);
  auto t = app->tray("tobbin-tray");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->spec.id, "tobbin-tray");
  EXPECT_EQ(t->spec.tooltip, "Tobbin");
  EXPECT_TRUE(t->spec.use_default_icon);
  EXPECT_TRUE(t->spec.menu_on_left_click);
  EXPECT_EQ(tray_rows(), with_head({"tray-disk:w|  Work|on", "tray-disk:p|\u2713 Untitled|on"}));
  EXPECT_TRUE(tray::find_tray(*app));

  // A page's change reaches the menu without anything else asking for it.
  auto created = call("create_disk", {{"diskName", "Play_Time"}});
  ASSERT_TRUE(created.value("success", false)) << created.dump();
  std::string id = created.at("id");
  EXPECT_EQ(tray_rows(), with_head({"tray-disk:" + id + "|  Play_Time|on", "tray-disk:w|  Work|on",
                                    "tray-disk:p|\u2713 Untitled|on"}));
  // Deleting w removes only its row, and p keeps its check mark.
  call("delete_disk", {{"diskId", "w"}});
  EXPECT_EQ(tray_rows(), with_head({"tray-disk:" + id + "|  Play_Time|on", "tray-disk:p|\u2713 Untitled|on"}));
}

TEST_F(Tray, ARefreshRemakesAMissingIconAndReportsWhatFails) {
  // The fixture's start leaves no icon, so the first refresh has to create it.
  EXPECT_FALSE(tray::find_tray(*app));
  // The first refresh makes the icon when start-up has not.
  EXPECT_EQ(tray::refresh_tray_menu(*app), std::nullopt);
  EXPECT_EQ(tray_rows(), kNoDisks);

  seed(json::array({disk("w", "Work")}));
  // After the icon is removed and the store reseeded, the next refresh recreates the icon from the
  // current store.
  app->remove_tray("tobbin-tray");
  EXPECT_EQ(tray::refresh_tray_menu(*app), std::nullopt);
  EXPECT_EQ(tray_rows(), with_head({"tray-disk:w|  Work|on"}));

  app->remove_tray("tobbin-tray");
  // From here on, tray creation fails with this text. Both refresh_tray_menu and create_tray
  // return the text as their error.
  app->fail_tray_creation("no notification area");
  EXPECT_EQ(tray::refresh_tray_menu(*app), std::optional<std::string>("no notification area"));
  EXPECT_EQ(app->create_tray(), std::optional<std::string>("no notification area"));
  // The unchecked form used by commands swallows it.
  auto o = invoke("create_disk", {{"diskName", "Play"}});
  // The command still succeeds even though its tray refresh failed, and no icon appears.
  ASSERT_TRUE(o.result && o.result->value("success", false));
  EXPECT_FALSE(app->tray("tobbin-tray"));
}

// Four workers refresh without pause, through both the checked call and the unchecked hook, while
// the main thread creates 15 disks and moves the current disk. The test then requires that the
// final menu matches the stored document exactly, even after a write that triggered no refresh of
// its own.
TEST_F(Tray, RefreshesFromWorkersWhileCommandsRunEndOnTheStoreAsItIs) {
  ASSERT_EQ(tray::create_tray(*app), std::nullopt);
  constexpr int kWorkers = 4;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  // The empty braces value-initialize every counter to zero.
  std::array<std::atomic<int>, kWorkers> rounds{};
  std::vector<std::thread> workers;
  // Stops the workers on every way out, a failed assertion included.
  struct Joiner {
    std::atomic<bool>& stop;
    std::vector<std::thread>& workers;
    ~Joiner() {
      stop = true;
      for (auto& w : workers)
        if (w.joinable()) w.join();
    }
  } joiner{stop, workers};
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&, i] {
      while (!stop) {
        // A non-empty optional is an error text, which counts as a failure.
        if (tray::refresh_tray_menu(*app)) ++failures;
        // The path a launch takes: the unchecked hook from a task.
        app->refresh_tray_menu();
        ++rounds[i];
      }
    });
  }
  for (int i = 0; i < 15; ++i) {
    auto created = call("create_disk", {{"diskName", "Disk " + std::to_string(i)}});
    ASSERT_TRUE(created.value("success", false));
    settings::set_current_disk(created.at("id").get<std::string>());
  }
  // A write with no refresh of its own: every worker then finishes a whole
  // round begun after it, and the last refresh must show it.
  settings::set_current_disk(std::nullopt);
  std::array<int, kWorkers> seen{};
  for (int i = 0; i < kWorkers; ++i) seen[i] = rounds[i];
  for (int i = 0; i < kWorkers; ++i)
    while (rounds[i] < seen[i] + 2) std::this_thread::yield();
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures, 0);
  // The expected rows are rebuilt from a fresh load, so the menu must equal the store as it is
  // now. With no current disk, no row carries a check mark.
  EXPECT_EQ(tray_rows(), describe(tray::tray_menu_items(settings::load_settings())));
  // 2 head rows plus one row for each of the 15 created disks.
  EXPECT_EQ(tray_rows().size(), 2u + 15u);
}

// Holds back the main-thread posts of threads that ask for it until the test
// opens the gate: a refresh from a task can be caught half way.
class GatedApp : public shell::HeadlessApp {
 public:
  // Only threads that set this to true are held. Every other thread, the main one included, posts
  // straight through.
  static thread_local bool gated;
  // A gated post records its arrival, wakes any waiter and blocks until the gate opens, then
  // forwards the function unchanged. Once open_ is true it stays open, so later gated posts pass
  // straight after recording arrival.
  void post(std::function<void()> fn) override {
    if (gated) {
      std::unique_lock lock(mutex_);
      arrived_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
    }
    HeadlessApp::post(std::move(fn));
  }
  // Blocks until a gated post has arrived and is being held.
  void wait_until_arrived() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return arrived_; });
  }
  void open_gate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool arrived_ = false, open_ = false;
};
// Starts false on every thread.
thread_local bool GatedApp::gated = false;

// A refresh held on its way to the main thread while a page renames the
// disk, which refreshes the menu at once: the late one must not put back the
// older menu, whether it reads the store (a launch's) or carries the document
// of an earlier write.
TEST_F(Tray, ALateRefreshNeverPutsBackAnOlderMenu) {
  const struct {
    const char* name;
    // prepare runs after the store is seeded and returns the call that produces the late refresh.
    std::function<std::function<void(GatedApp&)>()> prepare;  // gives the late refresh
  } cases[] = {
      {"a launch's refresh",
       [] { return [](GatedApp& app) { app.refresh_tray_menu(); }; }},
      {"the menu of an earlier write",
       [] {
         // Renames the first disk to "Old" through settings::update, and the captured result
         // carries the document that was written. written must be true for that document to count
         // as an earlier write.
         auto earlier = settings::update([](json& doc) {
           doc["disks"][0]["name"] = "Old";
           return true;
         });
         EXPECT_TRUE(earlier.written);
         return [earlier](GatedApp& app) { tray::refresh_after(app, earlier); };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own app so the gate state starts closed. Program hooks are installed so
    // that rename_disk refreshes this app's tray.
    GatedApp gated;
    gated.set_invoke_handler(commands::invoke_handler);
    hooks::install_program_hooks(gated);
    gated.start();
    seed(json::array({disk("w", "Work")}));
    ASSERT_EQ(tray::create_tray(gated), std::nullopt);

    auto late = c.prepare();
    std::thread task([&] {
      // Set only on the task thread, so only the late refresh is held and the rename's own refresh
      // goes through.
      GatedApp::gated = true;
      late(gated);
    });
    // Release is declared after `gated`, so it is destroyed first. On an early ASSERT return it
    // opens the gate and joins the task before the app is destroyed.
    struct Release {
      GatedApp& app;
      std::thread& task;
      ~Release() {
        app.open_gate();
        if (task.joinable()) task.join();
      }
    } release{gated, task};
    gated.wait_until_arrived();
    auto renamed = gated.invoke("rename_disk", {{"diskId", "w"}, {"newName", "New"}});
    ASSERT_TRUE(renamed.result && renamed.result->value("success", false));
    // The rename's own refresh already shows "New" while the late refresh is still held at the
    // gate.
    ASSERT_EQ(describe(gated.tray("tobbin-tray")->menu), with_head({"tray-disk:w|  New|on"}));
    gated.open_gate();
    task.join();
    // Once the held post is released and has run, the menu must still show "New".
    EXPECT_EQ(describe(gated.tray("tobbin-tray")->menu), with_head({"tray-disk:w|  New|on"}));
  }
}

TEST_F(Tray, AChangeBuildsTheMenuFromTheDocumentItWrote) {
  // The cases run in order on one store, so "Job" carries over to the later cases, and deleting p
  // removes the current disk's row.
  seed(json::array({disk("w", "Work"), disk("p", "Play")}), {{"currentDiskId", "p"}});
  ASSERT_EQ(tray::create_tray(*app), std::nullopt);
  const struct {
    const char* command;
    json args;
    Strings rows;
  } cases[] = {
      {"rename_disk", {{"diskId", "w"}, {"newName", "Job"}},
       with_head({"tray-disk:w|  Job|on", "tray-disk:p|\u2713 Play|on"})},
      {"reorder_disks", {{"diskIds", {"p", "w"}}}, with_head({"tray-disk:p|\u2713 Play|on", "tray-disk:w|  Job|on"})},
      {"add_external_files_to_disk", {{"diskId", "w"}, {"files", {{{"path", "/home/u/x.txt"}}}}},
       with_head({"tray-disk:p|\u2713 Play|on", "tray-disk:w|  Job|on"})},
      {"delete_disk", {{"diskId", "p"}}, with_head({"tray-disk:w|  Job|on"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // A new counter for each case, which restores the default store access when it is destroyed at
    // the end of the iteration.
    test_support::StoreReads reads;
    auto result = call(c.command, c.args);
    ASSERT_EQ(result.value("success", false), true) << result.dump();
    // One read means the command's own read. The menu is built from the document the command
    // wrote, without loading the store again.
    EXPECT_EQ(reads.count(), 1) << "the store was read again after the change";
    EXPECT_EQ(tray_rows(), c.rows);
  }
}

TEST_F(Tray, TheMailboxGivesTheLatestChoiceOnlyToTheDiskWindow) {
  auto take = [&](std::optional<std::string> window) { return invoke("take_pending_disk_launch", json::object(), window); };
  // Reads the mailbox slot while holding its mutex.
  auto held = [&] {
    auto& slot = tray::pending_disk_launch(*app);
    std::lock_guard lock(slot.mutex);
    return slot.id;
  };

  EXPECT_EQ(take("disk-window").result, json(nullptr));

  app->choose_menu_item("tray-disk:A");
  // A later choice replaces an earlier one, so only B is held.
  app->choose_menu_item("tray-disk:B");
  app->add_window("about-window");
  auto about = take("about-window");
  // A window other than disk-window gets null and leaves B in place.
  EXPECT_EQ(about.result, json(nullptr));
  EXPECT_EQ(held(), std::optional<std::string>("B"));

  // A call with no window is rejected as an error and also leaves B untouched.
  auto not_a_window = take(std::nullopt);
  EXPECT_TRUE(not_a_window.error);
  EXPECT_FALSE(not_a_window.result);
  EXPECT_EQ(held(), std::optional<std::string>("B"));

  EXPECT_EQ(take("disk-window").result, json("B"));
  // Taking empties the mailbox, so the second take gets null.
  EXPECT_EQ(take("disk-window").result, json(nullptr));

  // An empty id is a text to hand over, not an empty mailbox.
  app->choose_menu_item("tray-disk:");
  EXPECT_EQ(take("disk-window").result, json(""));
  EXPECT_EQ(take("disk-window").result, json(nullptr));
}

TEST_F(Tray, TheShortcutPopsTheMenuUpOnPressThenShowsTheDiskWindow) {
  // Registration succeeds and is counted once. The disk window is then minimized to show that the
  // shortcut brings it back.
  ASSERT_EQ(app->register_global_shortcut(), std::nullopt);
  EXPECT_EQ(app->shortcut_registrations(), 1);
  ASSERT_TRUE(app->call([&] { return disk_window->minimize(); }));

  // Dismissed without a choice; no icon yet, so one is made for it.
  app->press_shortcut(true);
  EXPECT_EQ(app->popup_count(), 1);
  EXPECT_TRUE(app->tray("tobbin-tray"));
  auto state = disk_window->state();
  EXPECT_FALSE(state.minimized);
  EXPECT_GE(state.focus_count, 1);

  // Kept to show that the release does not focus the window again.
  const int focus = disk_window->focus_count();
  app->press_shortcut(false);
  EXPECT_EQ(app->popup_count(), 1);
  EXPECT_EQ(disk_window->focus_count(), focus);

  // A disk chosen in the pop-up reaches the menu handler before it closes.
  seed(json::array({disk("w", "Work")}));
  // The queued choice is what the next pop-up selects.
  app->queue_menu_choice("tray-disk:w");
  app->press_shortcut(true);
  app->press_shortcut(false);
  flush();
  EXPECT_EQ(app->popup_count(), 2);
  // The choice is held in the mailbox and also announced as one load-disk event.
  EXPECT_EQ(invoke("take_pending_disk_launch").result, json("w"));
  auto events = app->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, (json{{"action", "load-disk"}, {"id", "w"}}));
}

TEST_F(Tray, WithoutAnIconTheDiskMenuStillShowsTheWindow) {
  // The disk window is closed and tray creation fails, so show_disk_menu has neither a window nor
  // an icon to use.
  app->call([&] { disk_window->close(); });
  flush();
  app->fail_tray_creation("no notification area");
  tray::show_disk_menu(*app);
  EXPECT_EQ(app->popup_count(), 0);
  // A disk-window exists again and was focused even though no pop-up could be shown.
  auto w = app->headless_window("disk-window");
  ASSERT_TRUE(w);
  EXPECT_GE(w->focus_count(), 1);
}

// Splits text at newlines, and the newline characters are dropped.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST_F(Tray, StartUpBringsUpMenuTrayShortcutAndHandlerAndSurvivesATakenShortcut) {
  // The same start-up runs with the shortcut free and with it held by another program. Each pass
  // uses a new app with the real dispatcher and program hooks.
  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "taken" : "free");
    auto a = std::make_unique<shell::HeadlessApp>();
    a->set_invoke_handler(commands::invoke_handler);
    hooks::install_program_hooks(*a);
    a->start();
    if (taken) a->fail_shortcut("the combination is held by another program");

    // stderr is captured around setup_app so the warning about the shortcut can be counted.
    testing::internal::CaptureStderr();
    auto result = a->call([&] { return startup::setup_app(*a); });
    auto lines = lines_of(testing::internal::GetCapturedStderr());

    // A taken shortcut is not fatal. It only writes one warning line and leaves no registration.
    EXPECT_EQ(result, std::nullopt);
    const std::string line = "failed to register Tobbin global shortcut: the combination is held by another program";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), taken ? 1 : 0);
    EXPECT_EQ(a->shortcut_registrations(), taken ? 0 : 1);
    EXPECT_EQ(a->app_menu_installs(), 1);
    ASSERT_TRUE(a->tray("tobbin-tray"));
    EXPECT_EQ(describe(a->tray("tobbin-tray")->menu), kNoDisks);
    EXPECT_TRUE(a->headless_window("disk-window"));
    // The menu handler is in place: the menu still reaches the About window.
    a->choose_menu_item("about");
    EXPECT_TRUE(a->headless_window("about-window"));
  }
}

TEST_F(Tray, AFailedMenuOrTrayAtStartUpIsFatal) {
  const struct {
    const char* name;
    // A pointer to the HeadlessApp member that makes the menu or the tray fail.
    void (shell::HeadlessApp::*fail)(std::optional<std::string>);
  } cases[] = {{"menu", &shell::HeadlessApp::fail_app_menu}, {"tray", &shell::HeadlessApp::fail_tray_creation}};
  for (const auto& c : cases) {
    auto a = std::make_unique<shell::HeadlessApp>();
    hooks::install_program_hooks(*a);
    a->start();
    ((*a).*c.fail)(std::string("cannot build the ") + c.name);
    auto result = a->call([&] { return startup::setup_app(*a); });
    EXPECT_EQ(result, std::optional<std::string>(std::string("cannot build the ") + c.name));
    // A fatal failure stops start-up before the disk window is made.
    EXPECT_FALSE(a->headless_window("disk-window")) << c.name;
  }
}

}  // namespace
