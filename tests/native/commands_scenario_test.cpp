/*
 * Runs whole command sequences through the invoke driver and the in-process shell, and checks what
 * the shared settings store keeps under concurrency and failure. The scenario test runs the driver
 * twice on one data folder: events must come before each call's answer, and the second run must
 * see the store the first one left. StoreConcurrency mixes direct settings::update writers on
 * threads with commands. StoreFailure injects read or write failures through
 * settings::set_store_files, or causes real ones with file-size limits and permissions, and checks
 * that nothing changed. StoreProcesses runs several drivers at once on one folder, and StoreStart
 * checks which leftover temporary files start-up removes.
 */
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <latch>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "command_fixture.hpp"
#include "platform/fs.hpp"
#include "settings.hpp"

namespace {

using namespace command_fixture;

// The text form of a random UUID: the version digit is 4 and the variant digit is 8, 9, a or b.
const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// Builds the driver's output lines: an event with its payload, or a call's result.
json event(const char* name, json payload = nullptr) { return json{{"event", name}, {"payload", std::move(payload)}}; }
json result(json value) { return json{{"result", std::move(value)}}; }

// A driver error line: one member, a text.
bool is_error_line(const json& line) {
  // Malformed requests get an answer of exactly this shape; its text is not pinned down.
  return line.is_object() && line.size() == 1 && line.contains("error") && line["error"].is_string();
}

std::string lines_text(const std::vector<json>& lines) {
  std::string s;
  for (const auto& l : lines) s += l.dump() + "\n";
  return s;
}

TEST(InvokeDriver, ScenarioPrintsEventsThenTheAnswerOfEachCall) {
  test_support::TempDir dir;
  const std::string too_long(33, 'x');
  // The input covers a name over 32 characters, a rename to the same name, a rename to another
  // disk's name, a valid rename and a copy. It then has a line that is not JSON, a blank line, a
  // line without a command, a command in the wrong case, a null window, and log_js_error with a
  // null window.
  const std::string first_input =
      R"({"command": "create_disk", "args": {"diskName": "Work", "id": "w"}}
{"command": "create_disk", "args": {"diskName": " Home ", "id": "h"}}
{"command": "rename_disk", "args": {"diskId": "w", "newName": ")" + too_long + R"("}}
{"command": "rename_disk", "args": {"diskId": "w", "newName": "Work"}}
{"command": "rename_disk", "args": {"diskId": "w", "newName": "Home"}}
{"command": "rename_disk", "args": {"diskId": "w", "newName": "Office"}}
{"command": "duplicate_disk", "args": {"diskId": "h"}}
{not json

{"args": {}}
{"command": "Get_disks"}
{"command": "get_disks", "window": null}
{"command": "log_js_error", "args": {"message": "x"}, "window": null}
)";
  auto lines = test_support::run_invoke(first_input, dir.path());
  // The blank line gets no answer, so the twelve other lines plus five events make seventeen.
  ASSERT_EQ(lines.size(), 17u) << lines_text(lines);

  // The copy's id is made up by the program.
  const json& copied = lines[11]["result"];
  // The copy's answer sits at index 11. Its id is random, so it is read back here and then used in
  // the expected lines.
  ASSERT_TRUE(copied.is_object()) << lines_text(lines);
  const std::string copy_id = copied.value("id", "");
  EXPECT_TRUE(std::regex_match(copy_id, kUuid)) << copy_id;
  // The two malformed lines and log_js_error with a null window answer with error lines whose
  // texts are not fixed, so those lines are compared with themselves.
  for (std::size_t i : {12u, 13u, 16u}) EXPECT_TRUE(is_error_line(lines[i])) << lines[i].dump();
  EXPECT_EQ(lines[12]["error"].get<std::string>().rfind("invalid request", 0), 0u);
  EXPECT_EQ(lines[13]["error"].get<std::string>().rfind("invalid request", 0), 0u);

  // The listing follows the stored order. Each created disk goes first and the copy lands right
  // after its source, so creating w, then h, then copying h gives h, the copy, w. A rename emits
  // disk-renamed before disks-changed.
  const std::vector<json> expected = {
      event("disks-changed"),
      result({{"success", true}, {"id", "w"}, {"name", "Work"}}),
      event("disks-changed"),
      result({{"success", true}, {"id", "h"}, {"name", "Home"}}),
      result({{"success", false}, {"reason", "too-long"}, {"error", "Disk names can be at most 32 characters."}}),
      result({{"success", false}, {"reason", "no-change"}}),
      result({{"success", false}, {"reason", "already-exists"}}),
      event("disk-renamed", {{"diskId", "w"}, {"newName", "Office"}}),
      event("disks-changed"),
      result({{"success", true}, {"newName", "Office"}}),
      event("disks-changed"),
      result({{"success", true}, {"id", copy_id}, {"name", "Home copy"}}),
      lines[12],
      lines[13],
      json{{"error", "Command Get_disks not found"}},
      result(json::array({{{"id", "h"}, {"name", "Home"}, {"openCount", 0}},
                          {{"id", copy_id}, {"name", "Home copy"}, {"openCount", 0}},
                          {{"id", "w"}, {"name", "Office"}, {"openCount", 0}}})),
      lines[16],
  };
  EXPECT_EQ(lines, expected) << lines_text(lines);

  // A second run finds the store the first one left.
  const std::string second_input =
      R"({"command": "reorder_disks", "args": {"diskIds": ["w", ")" + copy_id + R"(", "h"]}}
{"command": "reorder_disks", "args": {"diskIds": ["w"]}}
{"command": "delete_disk", "args": {"diskId": "h"}}
{"command": "delete_disk", "args": {"diskId": "h"}}
{"command": "get_disks"}
)";
  lines = test_support::run_invoke(second_input, dir.path());
  const std::vector<json> expected_second = {
      event("disks-changed"),
      result({{"success", true}}),
      result({{"success", false}, {"error", "Disk order must include every disk exactly once"}}),
      event("disks-changed"),
      result({{"success", true}}),
      result({{"success", false}, {"reason", "not-found"}}),
      result(json::array({{{"id", "w"}, {"name", "Office"}, {"openCount", 0}},
                          {{"id", copy_id}, {"name", "Home copy"}, {"openCount", 0}}})),
  };
  EXPECT_EQ(lines, expected_second) << lines_text(lines);
}

class StoreConcurrency : public CommandTest {};

// Four threads each add one to a counter forty times through settings::update, while the main
// thread creates thirty disks by command. A lost read-modify-write would leave the counter short
// of 160 or drop a disk.
TEST_F(StoreConcurrency, WritersOnOtherThreadsAndCommandsLoseNothing) {
  constexpr int kThreads = 4, kIncrements = 40, kDisks = 30;
  // The latch holds every writer and the main thread until all have arrived, so the updates and
  // the commands really overlap.
  std::latch start(kThreads + 1);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&start] {
      start.arrive_and_wait();
      for (int i = 0; i < kIncrements; ++i) {
        settings::update([](json& doc) {
          json& counter = doc["counter"];
          // A missing counter starts at zero.
          counter = (counter.is_number_integer() ? counter.get<int>() : 0) + 1;
          return true;
        });
      }
    });
  }
  start.arrive_and_wait();
  for (int i = 0; i < kDisks; ++i)
    EXPECT_EQ(call("create_disk", {{"diskName", "Disk " + std::to_string(i)}})["success"], true);
  for (auto& w : writers) w.join();

  json doc = test_support::read_store_json();
  EXPECT_EQ(doc["counter"], kThreads * kIncrements);
  std::set<std::string> names;
  for (const auto& d : doc["disks"]) names.insert(d["name"].get<std::string>());
  // The names are distinct, so thirty distinct names among thirty stored entries shows that every
  // create was kept once.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kDisks));
  EXPECT_EQ(doc["disks"].size(), static_cast<std::size_t>(kDisks));
}

// ---------------------------------------------------------------------------
// A store that cannot be read or written: nothing lost, the answer says so.

std::string os_error(int code) { return platform::os_error_text({code, std::generic_category()}); }

// Splits captured stderr into lines, so a test can check that exactly one diagnostic was printed.
std::vector<std::string> stderr_lines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Looks for a file set aside with ".corrupt-" in its name; a read or write failure must not
// produce one.
bool any_kept_aside() {
  for (const auto& e : std::filesystem::directory_iterator(test_support::data_dir()))
    if (e.path().filename().string().find(".corrupt-") != std::string::npos) return true;
  return false;
}

class StoreFailure : public CommandTest {
 protected:
  // Restores the real file functions even when a test fails before resetting them.
  void TearDown() override {
    settings::set_store_files({});
    CommandTest::TearDown();
  }
  // Every change command that can answer a failure, on a store of disks a and b.
  struct Operation {
    const char* command;
    json args;
  };
  // The first and last entries are also used by the missing-store test.
  const std::vector<Operation> operations = {
      {"create_disk", {{"diskName", "C"}}},
      {"rename_disk", {{"diskId", "a"}, {"newName", "Z"}}},
      {"duplicate_disk", {{"diskId", "a"}}},
      {"delete_disk", {{"diskId", "a"}}},
      {"reorder_disks", {{"diskIds", {"b", "a"}}}},
      {"add_external_files_to_disk", {{"diskId", "a"}, {"files", {{{"path", "/home/u/x.txt"}}}}}},
      {"save_disk_config", {{"diskId", "a"}, {"config", {{"launch", {{"apps", {{{"path", "/usr/bin/ed"}}}}}}}}}},
      {"save_settings", {{"partial", {{"colorMode", "dark"}, {"textScale", 1.5}}}}},
  };
  // Disks a and b, created through the commands: this process has read and
  // written the store before it fails.
  void seed_by_commands() {
    // Creating through commands rather than writing the file means this process has already read
    // and written the store.
    ASSERT_EQ(call("create_disk", {{"diskName", "A"}, {"id", "a"}})["success"], true);
    ASSERT_EQ(call("create_disk", {{"diskName", "B"}, {"id", "b"}})["success"], true);
  }
};

// Each failure is tried with each change command. The answer must name the failure, stderr must
// hold one line naming the store path, and the stored disks must stay B then A, newest first.
TEST_F(StoreFailure, ChangesThatCannotBeStoredAreAnsweredAsFailures) {
  const std::string store = test_support::store_path().string();
  struct Case {
    const char* state;
    settings::StoreFiles files;
    std::string error;  // the answer's
    std::string line;   // the one diagnostic
  };
  // Only the read function is set; the write slot is left as an empty function.
  auto failing_read = [](int code) {
    return settings::StoreFiles{[code](const std::filesystem::path&, std::string&) {
      return std::error_code(code, std::generic_category());
    }, {}};
  };
  auto failing_write = [](int code) {
    // The writer is given the path, the bytes and a 32-bit value; it ignores them all and fails.
    return settings::StoreFiles{{}, [code](const std::filesystem::path&, std::string_view, std::uint32_t) {
      return std::error_code(code, std::generic_category());
    }};
  };
  // A read failure and a write failure give different answer prefixes and different endings to the
  // diagnostic.
  const std::string not_read = "The settings could not be read, so the change was not saved: ";
  const std::string not_saved = "The change could not be saved: ";
  const std::string left = "; it was left as it is and the change was not saved";
  const Case cases[] = {
      {"unreadable: permission denied", failing_read(EACCES), not_read + os_error(EACCES),
       "[tobbin] could not read " + store + ": " + os_error(EACCES) + left},
      {"unreadable: too many open files", failing_read(EMFILE), not_read + os_error(EMFILE),
       "[tobbin] could not read " + store + ": " + os_error(EMFILE) + left},
      {"unreadable: I/O error", failing_read(EIO), not_read + os_error(EIO),
       "[tobbin] could not read " + store + ": " + os_error(EIO) + left},
      {"read-only folder", failing_write(EROFS), not_saved + os_error(EROFS),
       "[tobbin] could not write " + store + ": " + os_error(EROFS) + "; the change was not saved"},
      {"full disk", failing_write(ENOSPC), not_saved + os_error(ENOSPC),
       "[tobbin] could not write " + store + ": " + os_error(ENOSPC) + "; the change was not saved"},
  };
  for (const auto& c : cases) {
    for (const auto& op : operations) {
      SCOPED_TRACE(std::string(c.state) + ", " + op.command);
      test_support::clear_store();
      seed_by_commands();
      settings::set_store_files(c.files);
      testing::internal::CaptureStderr();
      json answer = call_without_effect(op.command, op.args);
      auto lines = stderr_lines(testing::internal::GetCapturedStderr());
      // The real file functions are back before stored_names reads the store.
      settings::set_store_files({});
      EXPECT_EQ(answer, json({{"success", false}, {"error", c.error}}));
      EXPECT_EQ(lines, std::vector<std::string>{c.line});
      EXPECT_EQ(stored_names(), (std::vector<std::string>{"B", "A"}));
      EXPECT_FALSE(any_kept_aside());
    }
  }
}

// A missing store, or one that does not parse, does not fail the change: it is stored with one
// event. The unparsable file is set aside and reported in one stderr line.
TEST_F(StoreFailure, AStoreThatIsMissingOrUnparsableTakesTheChange) {
  struct Case {
    const char* state;
    std::optional<std::string> bytes;  // none: no store
    bool kept_aside;
  } cases[] = {{"missing", std::nullopt, false}, {"unparsable", std::string("{\"disks\": [oops"), true}};
  for (const auto& c : cases) {
    // Only create_disk and save_settings are tried.
    for (const Operation& op : {operations[0], operations.back()}) {
      SCOPED_TRACE(std::string(c.state) + ", " + op.command);
      test_support::clear_store();
      if (c.bytes) test_support::write_store_text(*c.bytes);
      testing::internal::CaptureStderr();
      auto o = invoke(op.command, op.args);
      auto lines = stderr_lines(testing::internal::GetCapturedStderr());
      ASSERT_TRUE(o.result);
      EXPECT_EQ((*o.result)["success"], true);
      EXPECT_EQ(o.events.size(), 1u);
      EXPECT_EQ(any_kept_aside(), c.kept_aside);
      EXPECT_EQ(lines.size(), c.kept_aside ? 1u : 0u);
      json stored = test_support::read_store_json();
      if (op.command == std::string("create_disk")) EXPECT_EQ(stored["disks"].size(), 1u);
      else EXPECT_EQ(stored["colorMode"], "dark");
    }
  }
}

// A write that fails part way, for real: a file-size limit stops root too.
TEST_F(StoreFailure, AWriteCutShortIsAnsweredAsAFailure) {
  seed_by_commands();
  // 64 KiB of padding makes the next full rewrite larger than the 16 KiB limit set below.
  ASSERT_EQ(call("save_settings", {{"partial", {{"padding", std::string(64 * 1024, 'p')}}}})["success"], true);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered, so the old one can be put back.
  small.rlim_cur = 16 * 1024;
  testing::internal::CaptureStderr();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  json answer = call_without_effect("create_disk", {{"diskName", "C"}});
  ::setrlimit(RLIMIT_FSIZE, &old);
  auto lines = stderr_lines(testing::internal::GetCapturedStderr());
  ::signal(SIGXFSZ, old_handler);
  // EFBIG comes from the write that was cut short.
  EXPECT_EQ(answer, json({{"success", false}, {"error", "The change could not be saved: " + os_error(EFBIG)}}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[tobbin] could not write ", 0), 0u) << lines[0];
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"B", "A"}));
}

// The store made unreadable, or the folder read-only, by permissions, as a
// user would; permissions do not stop root, for whom the injected failures
// above stand in.
TEST_F(StoreFailure, PermissionsThatRefuseTheStoreLoseNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  struct Case {
    const char* state;
    std::filesystem::path path;
    mode_t mode, restore;
    std::string error;
  } cases[] = {
      {"store without read permission", test_support::store_path(), 0, 0600,
       "The settings could not be read, so the change was not saved: " + os_error(EACCES)},
      {"read-only folder", test_support::data_dir(), 0500, 0700, "The change could not be saved: " + os_error(EACCES)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    test_support::clear_store();
    seed_by_commands();
    const std::string before = test_support::read_store_text();
    const auto hooks = app->hook_calls().size();
    // Mode 0 takes read permission from the store; 0500 takes write permission from the folder, so
    // nothing new can be created in it.
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    testing::internal::CaptureStderr();
    auto o = invoke("create_disk", {{"diskName", "C"}});
    auto lines = stderr_lines(testing::internal::GetCapturedStderr());
    ::chmod(c.path.c_str(), c.restore);
    EXPECT_EQ(o.result, json({{"success", false}, {"error", c.error}}));
    EXPECT_TRUE(o.events.empty());
    EXPECT_EQ(app->hook_calls().size(), hooks);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(test_support::read_store_text(), before);
    EXPECT_FALSE(any_kept_aside());
  }
}

// ---------------------------------------------------------------------------
// Several processes on one data folder take turns.

TEST(StoreProcesses, CreatesFromSeveralProcessesAreAllStored) {
  // With two and then four drivers, each creating fifty uniquely named disks at once on one
  // folder, the names answered as created must be exactly the names stored.
  constexpr int kEach = 50;
  for (int processes : {2, 4}) {
    SCOPED_TRACE(std::to_string(processes) + " processes");
    test_support::TempDir dir;
    std::vector<std::vector<json>> outputs(static_cast<std::size_t>(processes));
    std::vector<std::thread> drivers;
    for (int p = 0; p < processes; ++p) {
      std::string input;
      for (int i = 0; i < kEach; ++i)
        input += json{{"command", "create_disk"},
                      {"args", {{"diskName", "P" + std::to_string(p) + " " + std::to_string(i)}}}}.dump() + "\n";
      // The input is captured by value because the loop's string is gone before the thread uses
      // it; each thread writes only its own slot of outputs.
      drivers.emplace_back([&, p, input] { outputs[static_cast<std::size_t>(p)] = test_support::run_invoke(input, dir.path()); });
    }
    for (auto& d : drivers) d.join();

    std::set<std::string> answered;
    for (const auto& lines : outputs)
      for (const auto& line : lines)
        if (line.contains("result") && line["result"].value("success", false))
          answered.insert(line["result"]["name"].get<std::string>());
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(processes * kEach));
    std::set<std::string> stored;
    // The store is read straight from the folder the drivers shared.
    const json doc = json::parse(test_support::read_file(dir.path() / "settings.json"));
    for (const auto& d : doc["disks"]) stored.insert(d["name"].get<std::string>());
    EXPECT_EQ(stored, answered);
  }
}

// ---------------------------------------------------------------------------
// Start-up removes what killed writers left, and nothing else.

TEST(StoreStart, StaleTemporaryFilesAreRemovedAndOthersLeftAlone) {
  test_support::TempDir dir;
  const auto data = dir.path() / "data";
  std::filesystem::create_directories(data);
  test_support::write_file(data / "settings.json", R"({"disks": [{"id": "k", "name": "Kept"}]})");
  // A stale name is the store name, ".tmp-" and exactly six letters or digits. Each foreign name
  // breaks one part of that: five or seven characters, an underscore, nothing, no dash, another
  // base name, or a suffix.
  const std::vector<std::string> stale = {"settings.json.tmp-AbC123", "settings.json.tmp-000000"};
  for (const auto& name : stale) test_support::write_file(data / name, "{\"half");
  const std::vector<std::string> foreign = {
      "settings.json.tmp-AbC12", "settings.json.tmp-AbC1234", "settings.json.tmp-AbC_23", "settings.json.tmp-",
      "settings.json.tmpAbC123", "other.json.tmp-AbC123",   "settings.json.tmp-AbC123.bak"};
  for (const auto& name : foreign) test_support::write_file(data / name, "mine");
  // Not regular files: a folder, and a link to a file outside.
  std::filesystem::create_directory(data / "settings.json.tmp-Folder");
  test_support::write_file(data / "settings.json.tmp-Folder" / "inside", "mine");
  test_support::write_file(dir.path() / "target", "mine");
  std::filesystem::create_symlink(dir.path() / "target", data / "settings.json.tmp-Link12");

  auto lines = test_support::run_invoke("{\"command\": \"get_disks\"}\n", data);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["result"], json::array({{{"id", "k"}, {"name", "Kept"}, {"openCount", 0}}}));

  // symlink_status looks at the name itself, so even a leftover link would count as existing.
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(data / name))) << name;
  for (const auto& name : foreign) EXPECT_EQ(test_support::read_file(data / name), "mine") << name;
  EXPECT_EQ(test_support::read_file(data / "settings.json.tmp-Folder" / "inside"), "mine");
  EXPECT_TRUE(std::filesystem::is_symlink(data / "settings.json.tmp-Link12"));
  EXPECT_EQ(test_support::read_file(dir.path() / "target"), "mine");
}

}  // namespace
