#include <latch>
#include <regex>
#include <set>
#include <thread>

#include "command_fixture.hpp"
#include "settings.hpp"

namespace {

using namespace command_fixture;

const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

json event(const char* name, json payload = nullptr) { return json{{"event", name}, {"payload", std::move(payload)}}; }
json result(json value) { return json{{"result", std::move(value)}}; }

// A driver error line: one member, a text.
bool is_error_line(const json& line) {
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
  ASSERT_EQ(lines.size(), 17u) << lines_text(lines);

  // The copy's id is made up by the program.
  const json& copied = lines[11]["result"];
  ASSERT_TRUE(copied.is_object()) << lines_text(lines);
  const std::string copy_id = copied.value("id", "");
  EXPECT_TRUE(std::regex_match(copy_id, kUuid)) << copy_id;
  for (std::size_t i : {12u, 13u, 16u}) EXPECT_TRUE(is_error_line(lines[i])) << lines[i].dump();
  EXPECT_EQ(lines[12]["error"].get<std::string>().rfind("invalid request", 0), 0u);
  EXPECT_EQ(lines[13]["error"].get<std::string>().rfind("invalid request", 0), 0u);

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

TEST_F(StoreConcurrency, WritersOnOtherThreadsAndCommandsLoseNothing) {
  constexpr int kThreads = 4, kIncrements = 40, kDisks = 30;
  std::latch start(kThreads + 1);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&start] {
      start.arrive_and_wait();
      for (int i = 0; i < kIncrements; ++i) {
        settings::update([](json& doc) {
          json& counter = doc["counter"];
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
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kDisks));
  EXPECT_EQ(doc["disks"].size(), static_cast<std::size_t>(kDisks));
}

}  // namespace
