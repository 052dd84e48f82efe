/*
 * Drives the disk commands through the shared command fixture: get_disks, create_disk,
 * rename_disk, delete_disk, duplicate_disk and reorder_disks. For each one it checks the answer,
 * the events emitted, the tray hook calls and the records left in the store. Each test seeds a
 * disk list, calls a command and reads the stored records back through the fixture class's lookup
 * helpers. The shared answer constants and the raw and normalised launch pair hold every command
 * that creates or copies a launch to one normal form. Name lengths are counted in UTF-16 units, so
 * a character outside the BMP appears among the cases.
 */
#include <algorithm>
#include <regex>

#include "command_fixture.hpp"
#include "text.hpp"

namespace {

using namespace command_fixture;
using Strings = std::vector<std::string>;

// Matches a lowercase version-4 UUID. The third group must start with 4 and the fourth with 8, 9,
// a or b, so an id of any other layout fails.
const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
// A UTC timestamp with exactly three fractional digits and a trailing Z, the form expected in
// createdAt of new disks and copies.
const std::regex kTimestamp(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)");

const std::string kSmile = "\xF0\x9F\x98\x80";  // outside the BMP: two UTF-16 units

// Concatenates n copies of s; an n of zero or less gives an empty string. It builds names of known
// UTF-16 length: 16 copies of kSmile make 32 units.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Tests compare whole answers, so an extra or missing key in a refusal fails them. Too-long and
// no-change carry a reason, while the required and exists refusals carry only an error text.
const json kTooLong = {{"success", false}, {"reason", "too-long"}, {"error", "Disk names can be at most 32 characters."}};
const json kRequired = {{"success", false}, {"error", "A disk name is required."}};
const json kExists = {{"success", false}, {"error", "A disk with that name already exists."}};
const json kNoChange = {{"success", false}, {"reason", "no-change"}};

// A launch configuration with everything the normaliser repairs, and its repaired form.
const json kRawLaunch = {{"apps", json::array({{{"path", "/usr/bin/x"}}})},
                         {"urls", json::array({"https://top"})},
                         {"browser", "not an object"},
                         {"browserWindows", json::array({{{"urls", json::array({"https://a", 5})}},
                                                         {{"name", "  Mail "}, {"urls", "bad"}}})}};
// The normal form of kRawLaunch. The top-level urls and the non-object browser are absent, and
// externalFiles and order are filled in. The unnamed window is named by its 1-based position, the
// non-string URL 5 is dropped, the padded name is trimmed and the non-array urls becomes empty.
const json kNormalLaunch = {{"apps", json::array({{{"path", "/usr/bin/x"}}})},
                            {"externalFiles", json::array()},
                            {"order", json::array({"apps", "urls", "externalFiles"})},
                            {"browserWindows", json::array({{{"name", "Window 1"}, {"urls", json::array({"https://a"})}},
                                                            {{"name", "Mail"}, {"urls", json::array()}}})}};

// Adds lookups over the stored disk list, read afresh from the store on each call.
class DiskCommands : public CommandTest {
 protected:
  // On a missing id this records a non-fatal failure and returns null json, so the test goes on
  // and later checks on the record fail instead of crashing.
  json disk_by_id(const std::string& id) {
    for (const auto& d : stored_disks())
      if (d.at("id") == id) return d;
    ADD_FAILURE() << "no disk " << id;
    return json();
  }
  Strings stored_ids() {
    Strings ids;
    for (const auto& d : stored_disks()) ids.push_back(d.at("id").get<std::string>());
    return ids;
  }
};

// An empty store lists as an empty array. Summaries carry only id, name and openCount, in stored
// order rather than by name. The expected Alpha entry shows that the disk helper's default
// openCount is 3.
TEST_F(DiskCommands, GetDisksListsSummariesInStoredOrder) {
  EXPECT_EQ(call("get_disks"), json::array());
  seed(json::array({disk("b", "Beta", kRawLaunch, 7), disk("a", "Alpha")}));
  EXPECT_EQ(call_without_effect("get_disks", json::object()),
            json::array({{{"id", "b"}, {"name", "Beta"}, {"openCount", 7}},
                         {{"id", "a"}, {"name", "Alpha"}, {"openCount", 3}}}));
}

// The new disk goes first in the list. It gets a generated UUID, openCount 0, a fresh createdAt
// and the diskTemplate setting, normalised, as its launch. One disks-changed event with a null
// payload and one tray refresh follow.
TEST_F(DiskCommands, CreatePutsTheTrimmedNameFirstWithTheNormalisedTemplate) {
  seed(json::array({disk("old", "Old")}), {{"diskTemplate", kRawLaunch}});
  auto o = invoke("create_disk", {{"diskName", "  Work \t"}});
  ASSERT_TRUE(o.result);
  const json& r = *o.result;
  ASSERT_TRUE(r.contains("id"));
  const std::string id = r["id"].get<std::string>();
  EXPECT_TRUE(std::regex_match(id, kUuid)) << id;
  EXPECT_EQ(r, json({{"success", true}, {"id", id}, {"name", "Work"}}));
  ASSERT_EQ(event_names(o), Strings{"disks-changed"});
  EXPECT_EQ(o.events[0].payload, nullptr);
  EXPECT_EQ(app->hook_calls(), Strings{"refresh_tray_menu"});

  json disks = stored_disks();
  ASSERT_EQ(disks.size(), 2u);
  json created = disks[0];
  ASSERT_TRUE(created["createdAt"].is_string());
  EXPECT_TRUE(std::regex_match(created["createdAt"].get<std::string>(), kTimestamp));
  // createdAt was checked by pattern above; removing it lets the rest of the record be compared
  // exactly.
  created.erase("createdAt");
  EXPECT_EQ(created, json({{"id", id}, {"name", "Work"}, {"openCount", 0}, {"launch", kNormalLaunch}}));
  EXPECT_EQ(disks[1]["id"], "old");
}

TEST_F(DiskCommands, CreateCountsTheNameInUtf16Units) {
  struct Case {
    std::string name;
    bool ok;
  };
  // Worked numbers: 16 copies of kSmile are 32 units and fit, while 17 copies are 34 and do not.
  // 30 letters plus one kSmile make 32 units; 31 letters plus one make 33. A byte count would
  // refuse the 16-copy case (64 bytes), and a code-point count would accept the 17-copy one (17).
  const Case cases[] = {
      {std::string(32, 'a'), true},
      {std::string(33, 'a'), false},
      {"  " + std::string(32, 'b') + "  ", true},  // trimmed before counting
      {repeat(kSmile, 16), true},
      {repeat(kSmile, 17), false},
      {std::string(30, 'c') + kSmile, true},
      {std::string(31, 'd') + kSmile, false},
  };
  for (const auto& c : cases) {
    if (c.ok) {
      json r = call("create_disk", {{"diskName", c.name}});
      EXPECT_EQ(r["success"], true) << c.name;
      EXPECT_EQ(r["name"], text::trim(c.name)) << c.name;
    } else {
      EXPECT_EQ(call_without_effect("create_disk", {{"diskName", c.name}}), kTooLong) << c.name;
    }
  }
}

TEST_F(DiskCommands, CreateRefusesMissingAndTakenNamesKeepingCase) {
  seed(json::array({disk("w", "Work")}));
  // Blank or absent names give the required error, and a name equal to a stored one after trimming
  // is taken. The final create shows the comparison is case-sensitive, and work is stored before
  // Work.
  const json refused[][2] = {
      {json::object(), kRequired},
      {{{"diskName", ""}}, kRequired},
      {{{"diskName", "  \t "}}, kRequired},
      {{{"diskName", "Work"}}, kExists},
      {{{"diskName", " Work  "}}, kExists},
  };
  for (const auto& c : refused) EXPECT_EQ(call_without_effect("create_disk", c[0]), c[1]) << c[0].dump();

  json r = call("create_disk", {{"diskName", "work"}});
  EXPECT_EQ(r["success"], true);
  EXPECT_EQ(stored_names(), (Strings{"work", "Work"}));
}

// A non-empty string id is stored untrimmed, even when another disk already has it; only an empty
// id makes the command generate one. New disks go first, so the stored order is Fourth, Third,
// Second, First.
TEST_F(DiskCommands, CreateUsesAGivenIdAsIsAndMakesOneForAnEmptyId) {
  seed(json::array({disk("abc", "First")}));
  EXPECT_EQ(call("create_disk", {{"diskName", "Second"}, {"id", "abc"}}),
            json({{"success", true}, {"id", "abc"}, {"name", "Second"}}));
  EXPECT_EQ(call("create_disk", {{"diskName", "Third"}, {"id", " x "}})["id"], " x ");
  json r = call("create_disk", {{"diskName", "Fourth"}, {"id", ""}});
  EXPECT_TRUE(std::regex_match(r["id"].get<std::string>(), kUuid)) << r.dump();
  EXPECT_EQ(stored_ids(), (Strings{r["id"].get<std::string>(), " x ", "abc", "abc"}));
}

TEST_F(DiskCommands, RenameFailuresWriteAndEmitNothing) {
  seed(json::array({disk("a", "Work"), disk("b", "Home")}));
  struct Case {
    const char* id;
    json name;
    json result;
  };
  // The cases show the order of checks. Length and blankness are both judged before the id is
  // looked up, so an unknown id with a bad name never reports not-found. A name equal to the
  // current one after trimming is no-change, not already-exists.
  const Case cases[] = {
      {"a", "   ", kNoChange},
      {"a", "", kNoChange},
      {"zz", " ", kNoChange},  // the name is checked before the store is read
      {"zz", "New", {{"success", false}, {"reason", "not-found"}}},
      {"a", "Work", kNoChange},
      {"a", "  Work\t", kNoChange},
      {"a", "Home", {{"success", false}, {"reason", "already-exists"}}},
      {"a", std::string(33, 'x'), kTooLong},
      {"zz", std::string(33, 'x'), kTooLong},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call_without_effect("rename_disk", {{"diskId", c.id}, {"newName", c.name}}), c.result)
        << c.id << " " << c.name.dump();
}

// The replacement tray hook emits its own event, which makes its position in the event order
// visible: disk-renamed, then the rebuild, then disks-changed. A rename that only changes case is
// accepted.
TEST_F(DiskCommands, RenameToAnotherCaseEmitsRenamedThenTrayThenDisksChanged) {
  seed(json::array({disk("a", "Work"), disk("b", "Home")}));
  // The tray rebuild leaves a mark among the events, showing where it ran.
  app->hooks().refresh_tray_menu = [](shell::App& a, const shell::StoreDocument*) { a.emit("tray-rebuilt", nullptr); };
  auto o = invoke("rename_disk", {{"diskId", "a"}, {"newName", " WORK "}});
  EXPECT_EQ(o.result, json({{"success", true}, {"newName", "WORK"}}));
  EXPECT_EQ(event_names(o), (Strings{"disk-renamed", "tray-rebuilt", "disks-changed"}));
  EXPECT_EQ(o.events.at(0).payload, json({{"diskId", "a"}, {"newName", "WORK"}}));
  EXPECT_EQ(stored_names(), (Strings{"WORK", "Home"}));
}

TEST_F(DiskCommands, RenameOnlyComparesWithDisksOfAnotherId) {
  // Two records share an id: the second is not "another disk" of the first.
  seed(json::array({disk("a", "Work"), disk("a", "Home")}));
  // Home belongs to a record with the same id, so it does not count as a clash and the rename
  // succeeds.
  EXPECT_EQ(call("rename_disk", {{"diskId", "a"}, {"newName", "Home"}}),
            json({{"success", true}, {"newName", "Home"}}));
  EXPECT_EQ(stored_names(), (Strings{"Home", "Home"}));
}

// An exception from the tray hook does not fail the command: create still answers success and
// still emits disks-changed.
TEST_F(DiskCommands, AFailingTrayRebuildStillSendsDisksChanged) {
  app->hooks().refresh_tray_menu = [](shell::App&, const shell::StoreDocument*) { throw std::runtime_error("no tray"); };
  auto o = invoke("create_disk", {{"diskName", "Work"}});
  EXPECT_EQ(o.result.value_or(json())["success"], true);
  EXPECT_EQ(event_names(o), Strings{"disks-changed"});
}

// Deleting another disk leaves currentDiskId as it was, and deleting the current disk sets it to
// null. An unknown id gives not-found. Each successful delete calls the tray hook once, which
// gives the two calls at the end.
TEST_F(DiskCommands, DeleteClearsTheCurrentDiskOnlyWhenItIsTheOneDeleted) {
  const json disks = json::array({disk("a", "A"), disk("b", "B"), disk("c", "C")});
  seed(disks, {{"currentDiskId", "b"}});
  EXPECT_EQ(call_without_effect("delete_disk", {{"diskId", "zz"}}), json({{"success", false}, {"reason", "not-found"}}));

  auto o = invoke("delete_disk", {{"diskId", "a"}});
  EXPECT_EQ(o.result, json({{"success", true}}));
  EXPECT_EQ(event_names(o), Strings{"disks-changed"});
  EXPECT_EQ(stored_ids(), (Strings{"b", "c"}));
  EXPECT_EQ(test_support::read_store_json()["currentDiskId"], "b");

  EXPECT_EQ(call("delete_disk", {{"diskId", "b"}}), json({{"success", true}}));
  EXPECT_EQ(stored_ids(), Strings{"c"});
  EXPECT_EQ(test_support::read_store_json()["currentDiskId"], nullptr);
  EXPECT_EQ(app->hook_calls(), (Strings{"refresh_tray_menu", "refresh_tray_menu"}));
}

// Copy names count up after the plain suffix, while a copy of a copy adds a second suffix instead
// of a number. Traced: Work copy, Work copy 2, Work copy 3, then Work copy copy.
TEST_F(DiskCommands, DuplicateCountsUpAndCopiesCopies) {
  seed(json::array({disk("w", "Work")}));
  Strings names;
  std::string copy_id;
  for (int i = 0; i < 3; ++i) {
    json r = call("duplicate_disk", {{"diskId", "w"}});
    names.push_back(r["name"].get<std::string>());
    if (i == 0) copy_id = r["id"].get<std::string>();
  }
  names.push_back(call("duplicate_disk", {{"diskId", copy_id}})["name"].get<std::string>());
  EXPECT_EQ(names, (Strings{"Work copy", "Work copy 2", "Work copy 3", "Work copy copy"}));
}

TEST_F(DiskCommands, DuplicateCutsTheBaseToFitTheSuffix) {
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  struct Case {
    Strings names;  // the first is duplicated
    std::string expected;
  };
  // Worked: letters plus 012345 is 32 long, so with the 5-character suffix the base is cut to 27,
  // giving letters plus 0 copy. When that name is taken, the suffix copy 2 is 7 long and the base
  // is cut to 25, losing Z. Sixteen kSmile pairs are 32 units, of which 27 are allowed: 13 whole
  // pairs take 26, and a 14th would need 28.
  const Case cases[] = {
      {{letters + "012345"}, letters + "0 copy"},
      {{letters + " XYZAB"}, letters + " copy"},  // cut base ends in a space: dropped
      {{""}, " copy"},
      {{"  Work  "}, "Work copy"},
      {{repeat(kSmile, 16)}, repeat(kSmile, 13) + " copy"},  // a pair is never split
      {{"X", "X copy", "X copy 2"}, "X copy 3"},
      {{letters + "012345", letters + "0 copy"}, "ABCDEFGHIJKLMNOPQRSTUVWXY copy 2"},
      {{"Work", "work copy"}, "Work copy"},
  };
  // Each case reseeds the store, so ids d0, d1 and so on never carry over. The empty name yields
  // just the suffix, and work copy does not block Work copy because the taken-name check is
  // case-sensitive.
  for (const auto& c : cases) {
    json disks = json::array();
    for (std::size_t i = 0; i < c.names.size(); ++i) disks.push_back(disk("d" + std::to_string(i), c.names[i]));
    seed(disks);
    json r = call("duplicate_disk", {{"diskId", "d0"}});
    EXPECT_EQ(r["name"], c.expected) << c.names[0];
    EXPECT_EQ(disk_by_id(r["id"].get<std::string>())["name"], c.expected);
  }
}

// A copy is inserted directly after its source. It gets a new UUID, openCount 0, a fresh createdAt
// and the source's launch in normalised form, while the source keeps its openCount of 9.
TEST_F(DiskCommands, DuplicatePlacesAFreshCopyRightAfterItsSource) {
  seed(json::array({disk("a", "A"), disk("b", "B", kRawLaunch, 9), disk("c", "C")}));
  EXPECT_EQ(call_without_effect("duplicate_disk", {{"diskId", "zz"}}),
            json({{"success", false}, {"error", "Disk not found"}}));

  auto o = invoke("duplicate_disk", {{"diskId", "b"}});
  ASSERT_TRUE(o.result);
  const std::string id = (*o.result)["id"].get<std::string>();
  EXPECT_TRUE(std::regex_match(id, kUuid)) << id;
  EXPECT_EQ(*o.result, json({{"success", true}, {"id", id}, {"name", "B copy"}}));
  EXPECT_EQ(event_names(o), Strings{"disks-changed"});
  EXPECT_EQ(stored_ids(), (Strings{"a", "b", id, "c"}));

  json copy = disk_by_id(id);
  EXPECT_EQ(copy["openCount"], 0);
  EXPECT_NE(copy["createdAt"], kOldStamp);
  EXPECT_TRUE(std::regex_match(copy["createdAt"].get<std::string>(), kTimestamp));
  EXPECT_EQ(copy["launch"], kNormalLaunch);
  EXPECT_EQ(disk_by_id("b")["openCount"], 9);
}

TEST_F(DiskCommands, ReorderNeedsEveryDiskExactlyOnce) {
  const json must_include = {{"success", false}, {"error", "Disk order must include every disk exactly once"}};
  const json dup_or_unknown = {{"success", false}, {"error", "Disk order contains duplicate or unknown disks"}};
  seed(json::array({disk("a", "A", json::object(), 1), disk("b", "B", json::object(), 2),
                    disk("c", "C", json::object(), 4)}));
  // Length is judged before content. Four ids for three disks, one of them a repeat, give
  // must-include; three ids with a repeat or a stranger give duplicate-or-unknown.
  const std::pair<Strings, json> refused[] = {
      {{"a", "b"}, must_include},
      {{}, must_include},
      {{"a", "b", "c", "a"}, must_include},
      {{"a", "a", "b"}, dup_or_unknown},
      {{"a", "b", "x"}, dup_or_unknown},
  };
  for (const auto& [ids, result] : refused)
    EXPECT_EQ(call_without_effect("reorder_disks", {{"diskIds", ids}}), result) << json(ids).dump();

  auto o = invoke("reorder_disks", {{"diskIds", {"c", "a", "b"}}});
  EXPECT_EQ(o.result, json({{"success", true}}));
  EXPECT_EQ(event_names(o), Strings{"disks-changed"});
  EXPECT_EQ(stored_ids(), (Strings{"c", "a", "b"}));
  json counts = json::array();
  for (const auto& d : stored_disks()) counts.push_back(d["openCount"]);
  EXPECT_EQ(counts, json::array({4, 1, 2}));  // whole records move
}

// The list a, a, b matches the store's size and its ids one for one, yet it is still refused as a
// duplicate.
TEST_F(DiskCommands, ReorderRefusesAStoreWithARepeatedId) {
  seed(json::array({disk("a", "A"), disk("a", "A2"), disk("b", "B")}));
  EXPECT_EQ(call_without_effect("reorder_disks", {{"diskIds", {"a", "a", "b"}}}),
            json({{"success", false}, {"error", "Disk order contains duplicate or unknown disks"}}));
}

// Among 10000 ids, a single repeat or stranger in the last position must still be found. After the
// accepted reversal, each record's name, openCount and launch must follow it.
TEST_F(DiskCommands, ReorderOfTenThousandDisksMovesEachWholeRecord) {
  constexpr int kDisks = 10000;
  json disks = json::array();
  Strings reversed;
  for (int i = 0; i < kDisks; ++i) {
    std::string id = "id-" + std::to_string(i);
    disks.push_back(disk(id, "Disk " + std::to_string(i), json{{"apps", {{{"path", "/opt/" + id}}}}},
                         static_cast<unsigned>(i)));
    reversed.push_back(id);
  }
  std::reverse(reversed.begin(), reversed.end());
  seed(disks);
  // One repeat or one stranger at the far end is still found.
  Strings repeated = reversed, stranger = reversed;
  repeated.back() = repeated.front();
  stranger.back() = "id-x";
  for (const Strings& ids : {repeated, stranger})
    EXPECT_EQ(call_without_effect("reorder_disks", {{"diskIds", ids}}),
              json({{"success", false}, {"error", "Disk order contains duplicate or unknown disks"}}));

  EXPECT_EQ(call("reorder_disks", {{"diskIds", reversed}}), json({{"success", true}}));
  EXPECT_EQ(stored_ids(), reversed);
  const json stored = stored_disks();
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kDisks));
  for (int i = 0; i < kDisks; ++i) {
    // The stored position kDisks - 1 - i holds the record seeded at i; for example, position 9999
    // holds id-0.
    const json& d = stored[static_cast<std::size_t>(kDisks - 1 - i)];
    ASSERT_EQ(d["name"], "Disk " + std::to_string(i)) << i;
    ASSERT_EQ(d["openCount"], i) << i;
    ASSERT_EQ(d["launch"]["apps"], json::array({{{"path", "/opt/id-" + std::to_string(i)}}})) << i;
  }
}

// Reordering an empty list when no store exists yet counts as success. A store with an empty disk
// list is written and disks-changed is emitted.
TEST_F(DiskCommands, ReorderOfNoDisksSucceedsAndWrites) {
  ASSERT_FALSE(store_state().exists);
  auto o = invoke("reorder_disks", {{"diskIds", json::array()}});
  EXPECT_EQ(o.result, json({{"success", true}}));
  EXPECT_EQ(event_names(o), Strings{"disks-changed"});
  EXPECT_TRUE(store_state().exists);
  EXPECT_EQ(stored_disks(), json::array());
}

}  // namespace
