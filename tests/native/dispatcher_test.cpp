/*
 * Checks the command table and the dispatch around it: which names exist, how unknown names and
 * bad arguments are rejected, how optional and extra arguments are treated, and the order in which
 * queued calls settle. FolderProbe watches the data folder with inotify, so a test can show that a
 * rejected call never touched the store's files. Each test seeds the store, invokes through the
 * headless app and inspects the outcome's result, error and events.
 */
#include <sys/inotify.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <set>

#include "command_fixture.hpp"
#include "commands/commands.hpp"

namespace {

using namespace command_fixture;

// Counts every access to the data folder's entries (open, read, create,
// write, rename) from the moment it is made.
class FolderProbe {
 public:
  // Non-blocking, so drain stops when the queue is empty. The watch covers the folder's direct
  // entries, not its subfolders.
  FolderProbe() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, test_support::data_dir().c_str(),
                                  IN_OPEN | IN_ACCESS | IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_DELETE),
              0);
  }
  ~FolderProbe() { ::close(fd_); }
  FolderProbe(const FolderProbe&) = delete;
  FolderProbe& operator=(const FolderProbe&) = delete;

  // Events queued so far (the kernel queues them as the calls happen).
  int drain() {
    // Reads until read returns zero or less (an empty non-blocking queue gives -1) and counts the
    // records in each chunk.
    int count = 0;
    // Aligned for inotify_event so a header can be read in place through the cast below.
    alignas(inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return count;
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        ++count;
        // Each record is a fixed header plus e->len bytes of name, so stepping by their sum lands
        // on the next record.
        p += sizeof(inotify_event) + e->len;
      }
    }
  }

 private:
  int fd_;
};

class Dispatcher : public CommandTest {};

// Comparing as sets catches a missing or unknown name. Comparing sizes as well catches a name
// listed twice, which the set would merge.
TEST(CommandTable, HoldsExactlyTheCommandsBuiltSoFar) {
  const std::set<std::string> expected{
      "get_disks",       "create_disk",     "rename_disk",      "delete_disk",
      "duplicate_disk",  "reorder_disks",   "get_disk_config",  "save_disk_config",
      "add_external_files_to_disk",         "get_settings",     "save_settings",
      "preview_settings", "get_analytics_config", "log_js_error",
      "launch_disk", "get_apps_that_would_close", "close_all_apps", "get_applications_list",
      "get_installed_browsers", "pick_application", "pick_external_location", "open_file",
      "preview_clean_sweep", "clean_sweep", "window_ready", "window_minimize", "window_maximize",
      "window_fullscreen", "window_restore", "window_close", "refresh_menu", "open_about",
      "take_pending_disk_launch", "get_release_history", "get_release_notes", "check_prerelease_feed",
      "get_bug_report_info", "submit_bug_report", "check_for_updates", "restart_app"};
  auto names = commands::command_names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_EQ(names.size(), expected.size()) << "a name is listed twice";
}

TEST_F(Dispatcher, UnknownNamesAreRejectedByTheShellAndNothingRuns) {
  seed(json::array({disk("a", "Work")}));
  // Lookup is exact: a different case, a trailing space, camelCase or an empty name all fail with
  // Command <name> not found.
  for (const char* name : {"Get_disks", "get_disks ", "getDisks", "", "GET_SETTINGS"}) {
    auto o = invoke_without_effect(name, json::object());
    EXPECT_EQ(o.error, std::string("Command ") + name + " not found");
    EXPECT_FALSE(o.result);
  }
}

TEST_F(Dispatcher, ArgumentErrorsRejectBeforeTheStoreIsTouched) {
  struct Case {
    const char* command;
    json args;
    std::string error;  // exact text, or its beginning when `prefix`
    bool prefix = false;
  };
  const std::string rename_missing =
      "invalid args `diskId` for command `rename_disk`: command rename_disk missing required key diskId";
  // An object without diskId, an array and a plain string all give the same missing-key error.
  // With diskId absent, that error also wins over a bad newName.
  const Case cases[] = {
      {"rename_disk", json::object(), rename_missing},
      {"rename_disk", {{"newName", "x"}}, rename_missing},
      {"rename_disk", {{"newName", 5}}, rename_missing},  // diskId is read first
      {"rename_disk", json::array({"a", "b"}), rename_missing},  // not an object: no keys
      {"rename_disk", "diskId", rename_missing},
      {"rename_disk", {{"diskId", nullptr}}, "invalid args `diskId` for command `rename_disk`: ", true},
      {"rename_disk", {{"diskId", "a"}, {"newName", 5}}, "invalid args `newName` for command `rename_disk`: ", true},
      {"create_disk", {{"id", 5}}, "invalid args `id` for command `create_disk`: ", true},
      {"create_disk", {{"diskName", true}, {"id", 5}}, "invalid args `diskName` for command `create_disk`: ", true},
      {"delete_disk", json::object(),
       "invalid args `diskId` for command `delete_disk`: command delete_disk missing required key diskId"},
      {"duplicate_disk", {{"diskId", 1}}, "invalid args `diskId` for command `duplicate_disk`: ", true},
      {"reorder_disks", {{"diskIds", json::array({"a", 1})}}, "invalid args `diskIds` for command `reorder_disks`: ", true},
      {"reorder_disks", {{"diskIds", "a"}}, "invalid args `diskIds` for command `reorder_disks`: ", true},
      {"reorder_disks", {{"diskIds", nullptr}}, "invalid args `diskIds` for command `reorder_disks`: ", true},
      {"reorder_disks", json::object(),
       "invalid args `diskIds` for command `reorder_disks`: command reorder_disks missing required key diskIds"},
      {"get_disk_config", {{"diskId", json::array()}}, "invalid args `diskId` for command `get_disk_config`: ",
       true},
      {"save_disk_config", {{"config", json::object()}},
       "invalid args `diskId` for command `save_disk_config`: command save_disk_config missing required key diskId"},
      {"add_external_files_to_disk", {{"diskId", "a"}, {"files", json::object()}},
       "invalid args `files` for command `add_external_files_to_disk`: ", true},
      {"add_external_files_to_disk", {{"diskId", "a"}, {"files", "x"}},
       "invalid args `files` for command `add_external_files_to_disk`: ", true},
      // Arguments are read in order: the first bad one names the error.
      {"add_external_files_to_disk", {{"diskId", 5}, {"files", json::object()}},
       "invalid args `diskId` for command `add_external_files_to_disk`: ", true},
      {"log_js_error", json::object(),
       "invalid args `message` for command `log_js_error`: command log_js_error missing required key message"},
      {"log_js_error", {{"message", nullptr}}, "invalid args `message` for command `log_js_error`: ", true},
  };
  seed(json::array({disk("a", "Work")}));
  FolderProbe probe;
  const StoreState before = store_state();
  for (const auto& c : cases) {
    // Draining first clears earlier accesses, so the second drain counts only this call's.
    probe.drain();
    auto o = invoke(c.command, c.args);
    EXPECT_EQ(probe.drain(), 0) << c.command << " " << c.args.dump() << " touched the data folder";
    EXPECT_TRUE(o.events.empty());
    ASSERT_TRUE(o.error) << c.command << " " << c.args.dump() << " was accepted";
    EXPECT_FALSE(o.result);
    if (c.prefix) {
      // A prefix case must start with the prefix, must not be the missing-key text, and must have
      // a description after the prefix.
      EXPECT_EQ(o.error->rfind(c.error, 0), 0u) << *o.error;
      EXPECT_EQ(o.error->find("missing required key"), std::string::npos) << *o.error;
      EXPECT_GT(o.error->size(), c.error.size()) << "no description: " << *o.error;
    } else {
      EXPECT_EQ(*o.error, c.error);
    }
  }
  EXPECT_TRUE(store_state() == before);
  EXPECT_TRUE(app->events().empty());
  EXPECT_TRUE(app->hook_calls().empty());
  // The probe does see a command that reads the store.
  probe.drain();
  call("get_disks");
  EXPECT_GT(probe.drain(), 0);
}

TEST_F(Dispatcher, OptionalArgumentsAcceptNullAndMissingAndExtraKeysAreIgnored) {
  struct Case {
    const char* command;
    json args;
    json result;
  };
  const json work = json::array({{{"id", "a"}, {"name", "Work"}, {"openCount", 3}}});
  // Null and absent optional arguments behave alike, and get_disks accepts args that are not an
  // object. create_disk given an array finds no diskName, so it answers the required refusal as a
  // result, not an argument error. Key names are case-sensitive, so DiskName 5 and diskIds 7 are
  // ignored extras.
  const Case cases[] = {
      {"rename_disk", {{"diskId", "a"}, {"newName", nullptr}}, {{"success", false}, {"reason", "no-change"}}},
      {"rename_disk", {{"diskId", "a"}}, {{"success", false}, {"reason", "no-change"}}},
      {"add_external_files_to_disk", {{"diskId", "a"}, {"files", nullptr}}, {{"success", true}, {"added", 0}}},
      {"add_external_files_to_disk", {{"diskId", "a"}}, {{"success", true}, {"added", 0}}},
      {"save_settings", json::object(), {{"success", true}}},
      {"save_settings", {{"partial", nullptr}}, {{"success", true}}},
      {"get_disks", json::array({1, 2}), work},
      {"get_disks", 5, work},
      {"get_disks", nullptr, work},
      {"create_disk", json::array({"Home"}), {{"success", false}, {"error", "A disk name is required."}}},
      {"create_disk", {{"diskName", "Home"}, {"id", "h"}, {"DiskName", 5}, {"extra", {{"x", 1}}}},
       {{"success", true}, {"id", "h"}, {"name", "Home"}}},
      {"delete_disk", {{"diskId", "a"}, {"diskIds", 7}}, {{"success", true}}},
  };
  for (const auto& c : cases) {
    seed(json::array({disk("a", "Work")}));
    auto o = invoke(c.command, c.args);
    EXPECT_FALSE(o.error) << c.command << " " << c.args.dump() << ": " << o.error.value_or("");
    EXPECT_EQ(o.result.value_or(json()), c.result) << c.command << " " << c.args.dump();
  }
}

TEST_F(Dispatcher, LogJsErrorFromACallerThatIsNotAWindowIsRejectedSilently) {
  testing::internal::CaptureStderr();
  // A call with no window label is refused with an error, and nothing is written to stderr.
  auto o = invoke_without_effect("log_js_error", {{"message", "x"}}, std::nullopt);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(o.error);
  EXPECT_FALSE(o.result);
  EXPECT_EQ(err, "");
}

TEST_F(Dispatcher, InPlaceCallsSettleInTheOrderTheyArrive) {
  // Three calls queued before any settles: each create sees the one before it.
  // What the answers share lives as long as the last of them, which may
  // still be running when this test has its answers.
  struct Answers {
    std::mutex m;
    std::vector<json> results;
    std::promise<void> all;
  };
  auto answers = std::make_shared<Answers>();
  auto all = answers->all.get_future();
  // The second create of Two must see the first one, so it is refused as taken. Its refusal
  // arriving third shows that answers come back in queue order.
  for (const char* name : {"One", "Two", "Two"}) {
    app->begin_invoke("create_disk", {{"diskName", name}}, std::string("disk-window"),
                      [answers](shell::HeadlessApp::Outcome o) {
                        std::lock_guard lock(answers->m);
                        answers->results.push_back(o.result.value_or(json()));
                        // Counting under the lock means only the callback that adds the third
                        // answer sets the promise, which may be set just once.
                        if (answers->results.size() == 3) answers->all.set_value();
                      });
  }
  all.wait();
  std::vector<json> results;
  {
    std::lock_guard lock(answers->m);
    results = answers->results;
  }
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["name"], "One");
  EXPECT_EQ(results[1]["name"], "Two");
  EXPECT_EQ(results[2], json({{"success", false}, {"error", "A disk with that name already exists."}}));
  // New disks go first, so Two comes before One and the refused second Two adds nothing.
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"Two", "One"}));
}

}  // namespace
