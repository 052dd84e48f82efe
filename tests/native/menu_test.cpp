/*
 * Checks the application menu on a headless app. The bar from menu::app_menu is flattened into one
 * text row per entry and compared with a fixed table, both as built and as installed. Each menu id
 * is then chosen to see what it does: which events it sends, what is left in the pending
 * disk-launch slot, the disk window's state, the About window and tray popups. The Menu fixture
 * adds lookups on top of the hooked command test, whose flush posts an empty call so that queued
 * work and events have run before anything is checked. The app and its disk window live for a
 * whole test, so the table-driven test resets them before every case.
 */
#include "menu.hpp"

#include "command_fixture.hpp"
#include "hooks.hpp"
#include "menu_fixture.hpp"
#include "tray.hpp"

namespace {

using namespace command_fixture;
using shell::MenuItem;
using Strings = std::vector<std::string>;

// Gives each enum value the name used in the rows. The trailing "?" is reached only for a value
// outside the listed cases, so the function always returns a string.
std::string standard_name(MenuItem::Standard s) {
  switch (s) {
    case MenuItem::Standard::none: return "none";
    case MenuItem::Standard::hide: return "hide";
    case MenuItem::Standard::hide_others: return "hide_others";
    case MenuItem::Standard::show_all: return "show_all";
    case MenuItem::Standard::quit: return "quit";
    case MenuItem::Standard::undo: return "undo";
    case MenuItem::Standard::redo: return "redo";
    case MenuItem::Standard::cut: return "cut";
    case MenuItem::Standard::copy: return "copy";
    case MenuItem::Standard::paste: return "paste";
    case MenuItem::Standard::select_all: return "select_all";
    case MenuItem::Standard::minimize: return "minimize";
    case MenuItem::Standard::maximize: return "maximize";
    case MenuItem::Standard::close_window: return "close_window";
  }
  return "?";
}

// One line per entry: "Submenu: ..." so a failure shows the whole row.
Strings describe(const shell::MenuBar& bar) {
  Strings rows;
  for (const auto& sub : bar) {
    for (const auto& m : sub.items) {
      std::string row = sub.title + ": ";
      // The row format depends on the kind. A separator gives "---". A standard entry gives its
      // role name and text. A plain item gives id, text, on/off and accelerator, e.g. "File:
      // new-disk [New Disk…] on {CmdOrCtrl+N}".
      switch (m.kind) {
        case MenuItem::Kind::separator: row += "---"; break;
        case MenuItem::Kind::standard: row += "standard " + standard_name(m.standard) + " [" + m.text + "]"; break;
        case MenuItem::Kind::item:
          row += m.id + " [" + m.text + "] " + (m.enabled ? "on" : "off") + " {" + m.accelerator + "}";
          break;
      }
      // A separator or standard entry that carries an id or accelerator gets a marker appended, so
      // it can never equal a table row and the comparison fails.
      if (m.kind != MenuItem::Kind::item && (!m.id.empty() || !m.accelerator.empty())) row += " (stray id/accel)";
      rows.push_back(row);
    }
  }
  return rows;
}

// The expected rows in bar order. An empty [] is a standard entry with no text of its own, and an
// empty {} is a plain item without an accelerator.
const Strings kMenuTable{
    "Tobbin: about [About Tobbin] on {}",
    "Tobbin: ---",
    "Tobbin: preferences [Global Settings\u2026] on {CmdOrCtrl+,}",
    "Tobbin: show-disk-menu [Show Disk Menu] on {CmdOrCtrl+Alt+Ctrl+F}",
    "Tobbin: ---",
    "Tobbin: standard hide [Hide Tobbin]",
    "Tobbin: standard hide_others [Hide Others]",
    "Tobbin: standard show_all [Show All]",
    "Tobbin: ---",
    "Tobbin: standard quit [Quit Tobbin]",
    "File: new-disk [New Disk\u2026] on {CmdOrCtrl+N}",
    "File: ---",
    "File: preferences2 [Global Settings\u2026] on {}",
    "File: ---",
    "File: about2 [About Tobbin\u2026] on {}",
    "Edit: standard undo []",
    "Edit: standard redo []",
    "Edit: ---",
    "Edit: standard cut []",
    "Edit: standard copy []",
    "Edit: standard paste []",
    "Edit: standard select_all []",
    "Window: standard minimize []",
    "Window: standard maximize [Zoom]",
    "Window: ---",
    "Window: standard close_window []",
};

class Menu : public menu_fixture::HookedCommandTest {
 protected:
  // Looks a window up by label; a null pointer means no window with that label is open.
  std::shared_ptr<shell::HeadlessWindow> window(const char* label) { return app->headless_window(label); }
  // Copies the pending id while the slot's mutex is held, so the test reads one consistent value.
  std::optional<std::string> pending() {
    auto& slot = tray::pending_disk_launch(*app);
    std::lock_guard lock(slot.mutex);
    return slot.id;
  }
  // Closes the disk window on the app's thread, then flushes so the close is processed. The test
  // stops right here if the window still exists, because the callers depend on it being gone.
  void close_disk_window() {
    app->call([&] { disk_window->close(); });
    flush();
    ASSERT_FALSE(window("disk-window"));
  }
  // Returns the payloads of all events from index `from` on, and flags any event in that range not
  // named "menu-action". Passing the event count taken before an action isolates what that action
  // sent.
  std::vector<json> menu_actions(std::size_t from = 0) {
    std::vector<json> actions;
    auto events = app->events();
    for (std::size_t i = from; i < events.size(); ++i) {
      EXPECT_EQ(events[i].name, "menu-action");
      actions.push_back(events[i].payload);
    }
    return actions;
  }
};

TEST_F(Menu, TheMenuBarIsTheTableAndEveryBuildIsTheSame) {
  std::vector<std::string> titles;
  // The titles are checked on their own first, so a wrong or missing submenu is reported plainly
  // before the row-by-row comparison.
  for (const auto& sub : menu::app_menu()) titles.push_back(sub.title);
  EXPECT_EQ(titles, (Strings{"Tobbin", "File", "Edit", "Window"}));
  EXPECT_EQ(describe(menu::app_menu()), kMenuTable);

  // Two page requests: both null, each installs, and what is installed is
  // the same table again.
  EXPECT_EQ(call("refresh_menu"), json(nullptr));
  // A second identical request installs again: the count reaches 2, so the command does not skip a
  // bar that is unchanged.
  EXPECT_EQ(call("refresh_menu"), json(nullptr));
  EXPECT_EQ(app->app_menu_installs(), 2);
  ASSERT_TRUE(app->app_menu());
  EXPECT_EQ(describe(*app->app_menu()), kMenuTable);
}

TEST_F(Menu, AMenuThatCannotBeInstalledLeavesTheOldOneAndThePageGetsNull) {
  // The first refresh succeeds and counts as the only install in this test; nullopt means no
  // error.
  EXPECT_EQ(menu::refresh_app_menu(*app), std::nullopt);
  app->fail_app_menu("no menu bar");
  EXPECT_EQ(menu::refresh_app_menu(*app), std::optional<std::string>("no menu bar"));
  // Through the page command the failure is not surfaced: no error flag and a null result, the
  // same as success.
  auto o = invoke("refresh_menu");
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.result, json(nullptr));
  // The start-up form of the hook reports the text.
  EXPECT_EQ(app->refresh_app_menu_checked(), std::optional<std::string>("no menu bar"));
  // Still one install after two failed attempts, so the bar from the first refresh is the one left
  // in place.
  EXPECT_EQ(app->app_menu_installs(), 1);
  ASSERT_TRUE(app->app_menu());
  EXPECT_EQ(describe(*app->app_menu()), kMenuTable);
}

TEST_F(Menu, EachIdDoesItsOneThing) {
  struct Case {
    std::string id;
    std::vector<json> actions;         // the "menu-action" payloads, in order
    std::optional<std::string> held;   // PendingDiskLaunch afterwards
    bool shows_disk_window;            // un-minimized and focused
    bool focuses_disk_window;          // focused (maybe still minimized)
    bool opens_about;
    int popups;
  };
  const json load_abc = {{"action", "load-disk"}, {"id", "abc"}};
  // The "tray-disk:" prefix is removed once. "tray-disk:" alone gives an empty id, and
  // "tray-disk:tray-disk:x y" keeps the rest unchanged. The near misses at the end must have no
  // effect of any kind.
  const std::vector<Case> cases{
      {"tray-show", {}, std::nullopt, true, true, false, 0},
      {"tray-disk:abc", {load_abc}, "abc", true, true, false, 0},
      {"tray-disk:", {{{"action", "load-disk"}, {"id", ""}}}, "", true, true, false, 0},
      {"tray-disk:tray-disk:x y", {{{"action", "load-disk"}, {"id", "tray-disk:x y"}}}, "tray-disk:x y", true, true,
       false, 0},
      {"about", {}, std::nullopt, false, false, true, 0},
      {"about2", {}, std::nullopt, false, false, true, 0},
      {"new-disk", {{{"action", "new-disk"}}}, std::nullopt, false, false, false, 0},
      {"preferences", {{{"action", "open-preferences"}}}, std::nullopt, false, true, false, 0},
      {"preferences2", {{{"action", "open-preferences"}}}, std::nullopt, false, true, false, 0},
      {"show-disk-menu", {}, std::nullopt, true, true, false, 1},
      // Not ours, or only nearly.
      {"tray-disk", {}, std::nullopt, false, false, false, 0},
      {"tray-disks:abc", {}, std::nullopt, false, false, false, 0},
      {"tray-no-disks", {}, std::nullopt, false, false, false, 0},
      {"About", {}, std::nullopt, false, false, false, 0},
      {"preferences3", {}, std::nullopt, false, false, false, 0},
      {"", {}, std::nullopt, false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("id \"" + c.id + "\"");
    // A fresh start for each: one minimized disk window, no About window,
    // an empty mailbox, a tray to pop up.
    ASSERT_TRUE(app->call([&] { return disk_window->minimize(); }));
    if (auto about = window("about-window")) app->call([&] { about->close(); });
    (void)tray::take_pending_disk_launch(*app, "disk-window");
    // A tray must exist for show-disk-menu to pop something up; nullopt means it was created
    // without error.
    ASSERT_EQ(tray::create_tray(*app), std::nullopt);
    flush();
    // Baselines taken after the flush, so that the checks below measure only this case's effects.
    const auto events_before = app->events().size();
    const int focus_before = disk_window->focus_count();
    const int popups_before = app->popup_count();
    const auto windows_before = app->call([&] { return app->windows().size(); });

    app->choose_menu_item(c.id);
    flush();

    EXPECT_EQ(menu_actions(events_before), c.actions);
    EXPECT_EQ(pending(), c.held);
    auto state = disk_window->state();
    // Shown means no longer minimized, which is why every case starts with the window minimized.
    EXPECT_EQ(!state.minimized, c.shows_disk_window);
    EXPECT_EQ(state.focus_count > focus_before, c.focuses_disk_window);
    EXPECT_EQ(window("about-window") != nullptr, c.opens_about);
    EXPECT_EQ(app->popup_count() - popups_before, c.popups);
    // Only the About items add a window; every other id leaves the window count as it was.
    EXPECT_EQ(app->call([&] { return app->windows().size(); }), windows_before + (c.opens_about ? 1 : 0));
    // Pointer identity: the same window object, not a new one built under the same label.
    EXPECT_TRUE(window("disk-window") == disk_window) << "the disk window was rebuilt";
  }
}

TEST_F(Menu, GlobalSettingsWithTheWindowClosedOpensItFirstThenAsks) {
  // Seeds a stored disk window size of 800 by 600, which the reopened window must take.
  seed(json::array(), {{"windowSizes", {{"disk", {{"width", 800}, {"height", 600}}}}}});
  close_disk_window();
  bool window_at_event = false;
  app->call([&] {
    // The observer runs when an event is emitted and records whether the disk window existed at
    // that moment. This shows the window is built before the event is sent.
    app->set_event_observer([&](const shell::HeadlessApp::Event&) { window_at_event = app->window("disk-window") != nullptr; });
  });

  app->choose_menu_item("preferences");
  flush();

  EXPECT_EQ(menu_actions(), (std::vector<json>{{{"action", "open-preferences"}}}));
  EXPECT_TRUE(window_at_event);
  auto opened = window("disk-window");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->spec().width, 800);
  EXPECT_EQ(opened->spec().height, 600);
  EXPECT_GE(opened->focus_count(), 1);
  // Removed before the test ends, since the observer captures locals by reference.
  app->call([&] { app->set_event_observer(nullptr); });
}

TEST_F(Menu, GlobalSettingsStillAsksWhenNoWindowCanBeBuilt) {
  close_disk_window();
  // With window creation failing, the event must still go out and no disk window may appear.
  app->fail_window_creation("no display");
  app->choose_menu_item("preferences2");
  flush();
  EXPECT_EQ(menu_actions(), (std::vector<json>{{{"action", "open-preferences"}}}));
  EXPECT_FALSE(window("disk-window"));
}

TEST_F(Menu, NewDiskWithTheWindowClosedOnlySendsTheEvent) {
  close_disk_window();
  app->choose_menu_item("new-disk");
  flush();
  EXPECT_EQ(menu_actions(), (std::vector<json>{{{"action", "new-disk"}}}));
  // Zero windows: new-disk only sends its event and never opens the closed disk window.
  EXPECT_EQ(app->call([&] { return app->windows().size(); }), 0u);
}

TEST_F(Menu, BothAboutItemsAndThePageCommandShareOneAboutWindow) {
  app->choose_menu_item("about");
  auto about = window("about-window");
  ASSERT_TRUE(about);
  app->choose_menu_item("about2");
  // Three requests in all: two menu items and the page command. They must all reach the same About
  // window.
  EXPECT_EQ(call("open_about"), json(nullptr));
  EXPECT_TRUE(window("about-window") == about);
  EXPECT_EQ(about->focus_count(), 2);
  // Two windows: the disk window and the single About window. No About request sends an event.
  EXPECT_EQ(app->call([&] { return app->windows().size(); }), 2u);
  EXPECT_TRUE(app->events().empty());
}

TEST_F(Menu, APendingIdOutlivesAClosedWindowAndTheLatestChoiceWins) {
  close_disk_window();
  // Window building fails, so each choice can only leave its id in the slot; the second choice
  // replaces the first.
  app->fail_window_creation("no display");
  app->choose_menu_item("tray-disk:A");
  app->choose_menu_item("tray-disk:B");
  EXPECT_EQ(pending(), std::optional<std::string>("B"));
}

}  // namespace
