/*
 * Checks the per-disk configuration commands get_disk_config, save_disk_config and
 * add_external_files_to_disk, and the path display-name functions. Those functions follow the same
 * last-component rule as the names given to added files. Tests seed disks through the shared
 * fixture, call a command and read the stored launch back with stored_launch. The raw and normal
 * launch pair fixes what normalisation must produce, and kEmptyLaunch is what a missing or
 * unusable launch becomes.
 */
#include "command_fixture.hpp"
#include "commands/commands.hpp"

namespace {

using namespace command_fixture;
using Strings = std::vector<std::string>;

// The normal form of an absent launch: empty lists plus the default order of the three sections.
const json kEmptyLaunch = {{"apps", json::array()},
                           {"browserWindows", json::array()},
                           {"externalFiles", json::array()},
                           {"order", json::array({"apps", "urls", "externalFiles"})}};

const json kRawLaunch = {{"apps", json::array({{{"path", "/usr/bin/x"}}})},
                         {"urls", json::array({"https://top"})},
                         {"browserWindows", json::array({{{"urls", json::array({"https://a"})}},
                                                         {{"name", "Mail"}, {"urls", json::array()}},
                                                         {{"name", " "}}})}};
// Windows without a usable name are named Window N by their 1-based position. The blank third
// window becomes Window 3, and Mail keeps the second place.
const json kNormalLaunch = {{"apps", json::array({{{"path", "/usr/bin/x"}}})},
                            {"externalFiles", json::array()},
                            {"order", json::array({"apps", "urls", "externalFiles"})},
                            {"browserWindows", json::array({{{"name", "Window 1"}, {"urls", json::array({"https://a"})}},
                                                            {{"name", "Mail"}, {"urls", json::array()}},
                                                            {{"name", "Window 3"}, {"urls", json::array()}}})}};

class DiskConfig : public CommandTest {
 protected:
  // Returns null json and records a non-fatal failure when no stored disk has the id.
  json stored_launch(const std::string& id) {
    for (const auto& d : stored_disks())
      if (d.at("id") == id) return d.at("launch");
    ADD_FAILURE() << "no disk " << id;
    return json();
  }
};

// An unknown id answers null, not an error object. A known id answers id, name, createdAt and the
// normalised launch, without openCount.
TEST_F(DiskConfig, GetAnswersTheFourMembersWithTheLaunchNormalised) {
  seed(json::array({disk("a", "Work", kRawLaunch)}));
  EXPECT_EQ(call_without_effect("get_disk_config", {{"diskId", "zz"}}), nullptr);
  EXPECT_EQ(call_without_effect("get_disk_config", {{"diskId", "a"}}),
            json({{"id", "a"}, {"name", "Work"}, {"createdAt", kOldStamp}, {"launch", kNormalLaunch}}));
}

TEST_F(DiskConfig, SaveStoresOnlyTheNormalisedLaunch) {
  struct Case {
    json args;  // diskId added
    json launch;
  };
  // Only config.launch is used; the id, name, createdAt and extra keys in config are ignored. An
  // absent, null, empty, launch-less, null-launch or array config stores kEmptyLaunch.
  const Case cases[] = {
      {{{"config", {{"id", "zz"}, {"name", "Other"}, {"createdAt", "x"}, {"extra", 1}, {"launch", kRawLaunch}}}},
       kNormalLaunch},
      {json::object(), kEmptyLaunch},
      {{{"config", nullptr}}, kEmptyLaunch},
      {{{"config", json::object()}}, kEmptyLaunch},
      {{{"config", {{"name", "Other"}}}}, kEmptyLaunch},
      {{{"config", {{"launch", nullptr}}}}, kEmptyLaunch},
      {{{"config", json::array({kRawLaunch})}}, kEmptyLaunch},
  };
  for (const auto& c : cases) {
    seed(json::array({disk("a", "Work", kNormalLaunch, 5), disk("b", "Home", kNormalLaunch)}));
    json args = c.args;
    args["diskId"] = "a";
    auto o = invoke("save_disk_config", args);
    EXPECT_EQ(o.result, json({{"success", true}})) << args.dump();
    EXPECT_TRUE(o.events.empty()) << args.dump();
    json stored = stored_disks();
    json expected_a = disk("a", "Work", c.launch, 5);
    // The whole record must equal the seeded one apart from launch, openCount 5 included, and disk
    // b must keep its launch.
    EXPECT_EQ(stored[0], expected_a) << args.dump();
    EXPECT_EQ(stored[1]["launch"], kNormalLaunch);
  }
  // Saving emits no event and calls no hook, unlike adding files.
  EXPECT_TRUE(app->hook_calls().empty());
  EXPECT_EQ(call_without_effect("save_disk_config", {{"diskId", "zz"}, {"config", {{"launch", kRawLaunch}}}}),
            json({{"success", false}, {"error", "Disk not found"}}));
}

TEST_F(DiskConfig, AddFilesAppendsUsableEntriesNamedFromTheirPath) {
  const json existing = {{"name", "old"}, {"path", "/old"}, {"kind", "file"}};
  json launch = kEmptyLaunch;
  launch["externalFiles"] = json::array({existing});
  seed(json::array({disk("a", "Work", launch)}));

  // Two of the four entries are usable: the bare string and the object without a path are skipped.
  // Names come from the path's last component, so /docs/ gives docs, and the openWith fields are
  // not stored.
  json files = json::array({{{"path", "/docs/a.txt"}, {"openWith", "/usr/bin/x"}, {"openWithName", "X"}},
                            {{"path", "/docs/"}, {"kind", "folder"}},
                            "/plain/text",
                            {{"name", "only a name"}}});
  auto o = invoke("add_external_files_to_disk", {{"diskId", "a"}, {"files", files}});
  EXPECT_EQ(o.result, json({{"success", true}, {"added", 2}}));
  EXPECT_EQ(event_names(o), Strings{"disks-changed"});
  EXPECT_EQ(app->hook_calls(), Strings{"refresh_tray_menu"});
  EXPECT_EQ(stored_launch("a")["externalFiles"],
            json::array({existing,
                         {{"name", "a.txt"}, {"path", "/docs/a.txt"}, {"kind", "file"}},
                         {{"name", "docs"}, {"path", "/docs/"}, {"kind", "folder"}}}));
}

TEST_F(DiskConfig, AddFilesKeepsGivenNamesExactKindsAndRepeatedPaths) {
  seed(json::array({disk("a", "Work")}));
  // Any kind other than exactly folder becomes file, so Folder and 1 both do. A string name is
  // kept even when empty, a non-string name is replaced by the derived one, and the same path may
  // be added repeatedly.
  json files = json::array({{{"path", "/x/y"}, {"kind", "Folder"}},
                            {{"path", "/x/y"}, {"name", ""}, {"kind", 1}},
                            {{"path", "/x/y"}, {"name", "Mine"}, {"kind", "folder"}},
                            {{"path", "/x/z"}, {"name", 7}}});
  EXPECT_EQ(call("add_external_files_to_disk", {{"diskId", "a"}, {"files", files}}),
            json({{"success", true}, {"added", 4}}));
  const json expected = json::array({{{"name", "y"}, {"path", "/x/y"}, {"kind", "file"}},
                                     {{"name", ""}, {"path", "/x/y"}, {"kind", "file"}},
                                     {{"name", "Mine"}, {"path", "/x/y"}, {"kind", "folder"}},
                                     {{"name", "z"}, {"path", "/x/z"}, {"kind", "file"}}});
  EXPECT_EQ(stored_launch("a")["externalFiles"], expected);
}

TEST_F(DiskConfig, AddFilesWithNothingUsableChangesNothing) {
  seed(json::array({disk("a", "Work")}));
  // An entry needs a string path. Strings, numbers, null, arrays and objects with a null or array
  // path all count for nothing and write nothing, yet the answer is still success with 0 added.
  const json lists[] = {json::array(), json::array({"a.txt", 5, nullptr, json::array({"/p"}), {{"name", "n"}},
                                                    {{"path", nullptr}}, {{"path", json::array()}}})};
  for (const auto& files : lists)
    EXPECT_EQ(call_without_effect("add_external_files_to_disk", {{"diskId", "a"}, {"files", files}}),
              json({{"success", true}, {"added", 0}}))
        << files.dump();
  EXPECT_EQ(call_without_effect("add_external_files_to_disk",
                                {{"diskId", "zz"}, {"files", json::array({{{"path", "/p"}}})}}),
            json({{"success", false}, {"error", "Disk not found"}}));
}

// Both slash kinds separate, and trailing separators are skipped. A path ending in .. or
// consisting only of a root (drive, drive root, UNC share, lone separator) is returned whole.
// C:a.txt gives a.txt because the drive prefix is not a name.
TEST(PathDisplayName, WindowsRule) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(C:\Docs\a.txt)", "a.txt"},
      {R"(C:\Docs\)", "Docs"},
      {R"(C:\Docs\\)", "Docs"},
      {"C:/Docs/a.txt", "a.txt"},
      {R"(C:\Docs/sub\a.txt)", "a.txt"},
      {R"(C:\)", R"(C:\)"},
      {"C:", "C:"},
      {"C:a.txt", "a.txt"},
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(\\server\share\)", R"(\\server\share\)"},
      {R"(\\server\share\x)", "x"},
      {R"(\\?\C:\x)", "x"},
      {R"(a\..)", R"(a\..)"},
      {R"(C:\Docs\..)", R"(C:\Docs\..)"},
      {"..", ".."},
      {R"(\)", R"(\)"},
      {"/", "/"},
      {"a.txt", "a.txt"},
      {R"(rel\dir\)", "dir"},
      {"", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(commands::windows_path_display_name(path), name) << path;
}

// Only / separates here, so a Windows-looking path is a single name. path_display_name must agree
// with the POSIX rule on this system.
TEST(PathDisplayName, PosixRuleIsThisSystems) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/a.txt", "a.txt"},
      {"/home/u/", "u"},
      {"/home/u//", "u"},
      {"a//b", "b"},
      {"/", "/"},
      {"//", "//"},
      {"/home/..", "/home/.."},
      {"..", ".."},
      {"a.txt", "a.txt"},
      {R"(C:\Docs\a.txt)", R"(C:\Docs\a.txt)"},  // a backslash is part of a name here
      {R"(dir/back\slash)", R"(back\slash)"},
      {"", ""},
  };
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(commands::posix_path_display_name(path), name) << path;
    EXPECT_EQ(commands::path_display_name(path), name) << path;
  }
}

}  // namespace
