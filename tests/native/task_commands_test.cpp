// The commands that run as tasks: arguments are read on the task, and each
// call is settled by its own task.
#include <future>

#include "test_support.hpp"

namespace {

using json = nlohmann::json;

// The fixture adds nothing of its own, so each test runs on ShellTest's newly started headless
// shell with its emptied data folder.
class TaskCommands : public test_support::ShellTest {};

// Each case breaks one key of one command's arguments, and the expected text names that key, the
// command and the parse failure. After all the cases, the test also checks that no store file was
// written and no dialog was requested, so each rejection happens before the command does any work.
TEST_F(TaskCommands, ArgumentErrorsRejectFromTheTask) {
  struct Case {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"launch_disk", json::object(),
       "invalid args `diskId` for command `launch_disk`: command launch_disk missing required key diskId"},
      {"launch_disk", {{"diskId", "d"}, {"skipCloseApps", "yes"}},
       "invalid args `skipCloseApps` for command `launch_disk`: invalid type: string \"yes\", expected a boolean"},
      {"get_apps_that_would_close", {{"diskId", 3}},
       "invalid args `diskId` for command `get_apps_that_would_close`: invalid type: integer `3`, expected a string"},
      {"pick_external_location", {{"kind", nullptr}},
       "invalid args `kind` for command `pick_external_location`: invalid type: null, expected a string"},
      {"open_file", json::object(),
       "invalid args `filePath` for command `open_file`: command open_file missing required key filePath"},
      {"clean_sweep", {{"source", json::array()}},
       "invalid args `source` for command `clean_sweep`: invalid type: sequence, expected a string"},
      {"preview_clean_sweep", {{"dateLabel", false}},
       "invalid args `dateLabel` for command `preview_clean_sweep`: invalid type: boolean `false`, expected a string"},
  };
  // Every case must settle as an error with no result. The command name is streamed into each
  // failure message so the failing case can be found.
  for (const auto& c : cases) {
    auto o = invoke(c.command, c.args);
    EXPECT_EQ(o.error, c.error) << c.command;
    EXPECT_FALSE(o.result) << c.command;
  }
  // SetUp empties the data folder, so settings.json exists only if one of the rejected calls wrote
  // the store.
  EXPECT_FALSE(std::filesystem::exists(test_support::store_path()));
  EXPECT_TRUE(app->dialog_requests().empty());
}

// Only an array of names narrows what closes; no other value is refused.
TEST_F(TaskCommands, CloseAllAppsTakesAnyValueOfItsNames) {
  // The values are null, a string, a number, an object, a mixed array and an empty array. Every
  // one of them resolves with success and no error.
  for (const json& apps : {json(nullptr), json("Slack"), json(5), json::object(), json::array({"a", 3}), json::array()}) {
    auto o = invoke("close_all_apps", {{"apps", apps}});
    EXPECT_EQ(o.error, std::nullopt) << apps.dump();
    EXPECT_EQ(o.result, (json{{"success", true}})) << apps.dump();
  }
}

// Each picker and each launch runs on its own thread through std::async, so two calls of the same
// kind are in flight at once.
TEST_F(TaskCommands, ConcurrentCallsAreEachSettledByTheirOwnTask) {
  // Two pickers at once: each asks for a dialog of its own and gets its own answer.
  app->queue_dialog_answer(std::nullopt);
  // One null answer is queued per picker. A null answer settles the picker with a null result.
  app->queue_dialog_answer(std::nullopt);
  auto first = std::async(std::launch::async, [&] { return invoke("pick_external_location", {{"kind", "folder"}}); });
  auto second = std::async(std::launch::async, [&] { return invoke("pick_application"); });
  EXPECT_EQ(first.get().result, json(nullptr));
  EXPECT_EQ(second.get().result, json(nullptr));
  // Two recorded requests show that each call opened its own dialog instead of sharing one.
  EXPECT_EQ(app->dialog_requests().size(), 2u);

  // "nope" names no disk, so both launches settle with the cancelled result. The second launch
  // also shows that a null skipCloseApps is accepted, unlike the string "yes" refused above.
  auto a = std::async(std::launch::async, [&] { return invoke("launch_disk", {{"diskId", "nope"}}); });
  auto b = std::async(std::launch::async, [&] { return invoke("launch_disk", {{"diskId", "nope"}, {"skipCloseApps", nullptr}}); });
  json cancelled{{"code", "launch-cancelled"},
                 {"error", "The disk launch was cancelled or the disk no longer exists."},
                 {"success", false}};
  EXPECT_EQ(a.get().result, cancelled);
  EXPECT_EQ(b.get().result, cancelled);
}

}  // namespace
