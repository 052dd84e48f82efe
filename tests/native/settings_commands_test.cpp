/*
 * Tests the settings commands through the shared command fixture: each test invokes a command by
 * name and checks its result, events, app hooks, the store file and each window's zoom. Saving
 * merges the given keys into the store as they come, except textScale, which is snapped. Saving
 * also writes back the repairs that loading applies. Previewing sends and zooms but leaves the
 * store. get_settings returns the repaired settings without disks or the disk template.
 */
#include <regex>

#include "build_config.hpp"
#include "command_fixture.hpp"

namespace {

using namespace command_fixture;
using Strings = std::vector<std::string>;

class SettingsCommands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // A second window, so the zoom checks cover more than the disk window.
    about_window = app->add_window("about-window");
  }

  // The one "settings-changed" payload of a call.
  json settings_changed(const Outcome& o) {
    // Fails the test on any other list of events. With no event at all it returns null, so the
    // caller's checks fail instead of reading past the end.
    EXPECT_EQ(event_names(o), Strings{"settings-changed"});
    return o.events.empty() ? json() : o.events[0].payload;
  }

  void expect_zoom(double factor) {
    for (const auto& w : {disk_window, about_window}) {
      // Only the last zoom counts; earlier cases in the same test leave their own entries.
      auto zooms = w->zooms();
      ASSERT_FALSE(zooms.empty()) << w->label();
      EXPECT_EQ(zooms.back(), factor) << w->label();
    }
  }

  std::shared_ptr<shell::HeadlessWindow> about_window;
};

TEST_F(SettingsCommands, SaveSnapsTheTextScaleAndZoomsEveryWindow) {
  // 1.3 gives 1.25 and 1.4 gives 1.5; 2 gives 1.5 and 1.1 gives 1.0. Null and the text "1.5" are
  // not numbers and give 1.0.
  const std::pair<json, double> cases[] = {
      {1.3, 1.25}, {nullptr, 1.0}, {1.4, 1.5}, {2, 1.5}, {"1.5", 1.0}, {1.1, 1.0},
  };
  for (const auto& [given, snapped] : cases) {
    auto o = invoke("save_settings", {{"partial", {{"textScale", given}}}});
    EXPECT_EQ(o.result, json({{"success", true}})) << given.dump();
    EXPECT_EQ(settings_changed(o)["textScale"], snapped) << given.dump();
    EXPECT_EQ(test_support::read_store_json()["textScale"], snapped) << given.dump();
    // Stored as a float even when given the integer 2.
    EXPECT_TRUE(test_support::read_store_json()["textScale"].is_number_float());
    expect_zoom(snapped);
  }
}

TEST_F(SettingsCommands, SaveStoresValuesAsGivenUntilTheNextLoadRepairsThem) {
  auto o = invoke("save_settings", {{"partial", {{"colorMode", "blue"}, {"autoUpdates", "true"}, {"mine", {1, 2}}}}});
  // The event and the store keep "blue" and the text "true" as given. Only get_settings, which
  // repairs on load, shows system and true. The unknown key mine passes through both.
  json sent = settings_changed(o);
  EXPECT_EQ(sent["colorMode"], "blue");
  EXPECT_EQ(sent["autoUpdates"], "true");
  json stored = test_support::read_store_json();
  EXPECT_EQ(stored["colorMode"], "blue");
  EXPECT_EQ(stored["autoUpdates"], "true");
  EXPECT_EQ(stored["mine"], json({1, 2}));

  json view = call("get_settings");
  EXPECT_EQ(view["colorMode"], "system");
  EXPECT_EQ(view["autoUpdates"], true);
  EXPECT_EQ(view["mine"], json({1, 2}));
}

TEST_F(SettingsCommands, OnlyABooleanTrueAutoUpdatesStartsTheChecker) {
  const std::pair<json, bool> cases[] = {
      {{{"autoUpdates", true}}, true},   {{{"autoUpdates", "true"}}, false}, {{{"autoUpdates", 1}}, false},
      {{{"autoUpdates", false}}, false}, {json::object(), false},            {{{"AutoUpdates", true}}, false},
  };
  for (const auto& [partial, starts] : cases) {
    // Compares only the hooks this save added.
    auto before = app->hook_calls().size();
    call("save_settings", {{"partial", partial}});
    auto hooks = app->hook_calls();
    Strings made(hooks.begin() + static_cast<std::ptrdiff_t>(before), hooks.end());
    // Every save refreshes the app menu. Only a boolean true under the exact key autoUpdates also
    // starts the checker, so "true", 1 and AutoUpdates do not.
    Strings expected{"refresh_app_menu"};
    if (starts) expected.push_back("start_update_checker");
    EXPECT_EQ(made, expected) << partial.dump();
  }
}

TEST_F(SettingsCommands, SaveCurrentDiskIdNullClearsTheCurrentDisk) {
  seed(json::array({disk("a", "Work")}), {{"currentDiskId", "a"}});
  // A null id is stored as null, not looked up among the disks.
  call("save_settings", {{"partial", {{"currentDiskId", nullptr}}}});
  EXPECT_EQ(test_support::read_store_json()["currentDiskId"], nullptr);
  EXPECT_EQ(call("get_settings")["currentDiskId"], nullptr);
}

TEST_F(SettingsCommands, SaveWithNothingToChangeRewritesTheRepairedStore) {
  // A partial that is empty, missing, null, a number or an array changes nothing, yet the save
  // still writes.
  const json forms[] = {{{"partial", json::object()}}, json::object(), {{"partial", nullptr}},
                        {{"partial", 5}}, {{"partial", json::array({{{"colorMode", "dark"}}})}}};
  for (const auto& args : forms) {
    // A store in an older form: legacy keys, an unsnapped scale, an unknown color mode, and a disk
    // lacking openCount and createdAt.
    test_support::write_store_text(
        R"({"colorMode": "blue", "textScale": 1.3, "hideCloseAppsWarning": true, "launchBehavior": "x",
            "autoUpdates": "no", "disks": [{"id": "a", "name": "A"}]})");
    auto hooks = app->hook_calls().size();
    auto o = invoke("save_settings", args);
    EXPECT_EQ(o.result, json({{"success", true}})) << args.dump();
    EXPECT_EQ(settings_changed(o)["colorMode"], "system") << args.dump();
    // One hook, the menu refresh. No checker starts even though the repaired store has autoUpdates
    // true.
    EXPECT_EQ(app->hook_calls().size(), hooks + 1);
    EXPECT_EQ(app->hook_calls().back(), "refresh_app_menu");

    json stored = test_support::read_store_json();
    EXPECT_EQ(stored["colorMode"], "system") << args.dump();
    EXPECT_EQ(stored["textScale"], 1.25);
    // The load repairs are written back. The theme is forced, the legacy warning flag moves under
    // its new key and the legacy keys go. autoUpdates "no" becomes true, and the disk is
    // completed.
    EXPECT_EQ(stored["theme"], "future1");
    EXPECT_EQ(stored["hideCloseAppsWarningOnEject"], true);
    EXPECT_EQ(stored["autoUpdates"], true);
    EXPECT_FALSE(stored.contains("hideCloseAppsWarning"));
    EXPECT_FALSE(stored.contains("launchBehavior"));
    ASSERT_EQ(stored["disks"].size(), 1u);
    EXPECT_EQ(stored["disks"][0]["openCount"], 0);
    EXPECT_TRUE(stored["disks"][0]["createdAt"].is_string());
    EXPECT_TRUE(stored["diskTemplate"].is_object());
    expect_zoom(1.25);
  }
}

TEST_F(SettingsCommands, SaveDisksEmptyRemovesEveryDiskWithoutTheDiskNotice) {
  seed(json::array({disk("a", "Work"), disk("b", "Home")}));
  // Emptying disks through a save sends only settings-changed and calls only the menu refresh.
  auto o = invoke("save_settings", {{"partial", {{"disks", json::array()}}}});
  EXPECT_EQ(o.result, json({{"success", true}}));
  EXPECT_EQ(event_names(o), Strings{"settings-changed"});
  EXPECT_EQ(app->hook_calls(), Strings{"refresh_app_menu"});
  EXPECT_EQ(stored_disks(), json::array());
}

TEST_F(SettingsCommands, PreviewZoomsAndSendsButKeepsTheStore) {
  seed(json::array({disk("a", "Work")}), {{"textScale", 1.25}});
  StoreState before = store_state();
  // Previewing returns null, sends the previewed values without disks, and zooms every window. It
  // calls no hook and leaves the store exactly as it was.
  auto o = invoke("preview_settings", {{"partial", {{"textScale", 1.5}, {"colorMode", "dark"}}}});
  EXPECT_EQ(o.result, json(nullptr));
  json sent = settings_changed(o);
  EXPECT_EQ(sent["textScale"], 1.5);
  EXPECT_EQ(sent["colorMode"], "dark");
  EXPECT_FALSE(sent.contains("disks"));
  expect_zoom(1.5);
  EXPECT_TRUE(app->hook_calls().empty());
  EXPECT_TRUE(store_state() == before);

  json view = call("get_settings");
  // get_settings still reads the stored 1.25 and system.
  EXPECT_EQ(view["textScale"], 1.25);
  EXPECT_EQ(view["colorMode"], "system");
}

TEST_F(SettingsCommands, GetSettingsLeavesOutDisksAndTheTemplate) {
  seed(json::array({disk("a", "Work")}), {{"colorMode", "dark"}, {"currentDiskId", "a"}, {"mine", 1}});
  json view = call_without_effect("get_settings", json::object());
  EXPECT_FALSE(view.contains("disks"));
  EXPECT_FALSE(view.contains("diskTemplate"));
  EXPECT_EQ(view["colorMode"], "dark");
  EXPECT_EQ(view["currentDiskId"], "a");
  EXPECT_EQ(view["mine"], 1);
  // Neither was seeded, so both come from the defaults: 1.0, and a 720 by 700 disk window.
  EXPECT_EQ(view["textScale"], 1.0);
  EXPECT_EQ(view["windowSizes"]["disk"], json({{"width", 720}, {"height", 700}}));
}

TEST_F(SettingsCommands, LogJsErrorWritesOneLineNamingTheWindow) {
  struct Case {
    const char* window;
    std::string message;
    std::string line;
  };
  // Each message gives exactly one line naming the calling window. Newline, carriage return, the
  // escape byte and the line separator are written as JSON escapes, so a message cannot split the
  // line or recolour the terminal. An empty message still gives a line.
  const Case cases[] = {
      {"disk-window", "x", "[tobbin] JS error in disk-window: x\n"},
      {"about-window", "Boom: undefined", "[tobbin] JS error in about-window: Boom: undefined\n"},
      {"disk-window", "a\nb\r\x1b[31m\xE2\x80\xA8z",
       "[tobbin] JS error in disk-window: a\\nb\\r\\u001b[31m\\u2028z\n"},
      {"disk-window", "", "[tobbin] JS error in disk-window: \n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    // The window label is passed as the caller, and that is the name the line shows.
    auto o = invoke_without_effect("log_js_error", {{"message", c.message}}, std::string(c.window));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(o.result, json(nullptr));
    EXPECT_EQ(err, c.line);
  }
}

TEST_F(SettingsCommands, AnalyticsConfigIsTheBuildsKeyAndHost) {
  json cfg = call_without_effect("get_analytics_config", json::object());
  // The values are the build's constants. The host must be https, with no path and no trailing
  // slash.
  EXPECT_EQ(cfg, json({{"apiKey", build_config::kAnalyticsKey}, {"host", build_config::kAnalyticsHost}}));
  EXPECT_TRUE(std::regex_match(cfg["host"].get<std::string>(), std::regex("^https://[^/]+$")))
      << cfg["host"];
}

}  // namespace
