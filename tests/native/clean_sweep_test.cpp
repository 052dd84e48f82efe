/*
 * Tests how known folders are found from the XDG user-dirs file, and how the Clean Sweep moves the
 * visible entries of the Desktop or the Downloads into a new dated folder on the Desktop. The
 * CleanSweep fixture gives each test its own HOME and XDG_CONFIG_HOME inside a temp directory, so
 * the folder lookup reads only files the test wrote. The tests follow the steps in order: label
 * sanitising, the plan (target name and folder checks), the preview (a listing that changes
 * nothing), and clean_sweep or move_into_folder (the moves themselves). Results are checked both
 * as JSON and on the file system afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "apps/apps.hpp"
#include "platform/known_folders.hpp"
#include "settings.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using json = nlohmann::json;
using platform::KnownFolder;

// A home folder of its own with Desktop and Downloads and no user-dirs file.
class CleanSweep : public ::testing::Test {
 protected:
  // HOME and XDG_CONFIG_HOME are overwritten for the whole process, so lookups see only this temp
  // tree. Every SetUp sets them again, which matters because DefaultsAndRelativeConfigHome changes
  // XDG_CONFIG_HOME.
  void SetUp() override {
    home = tmp.path() / "home";
    desktop = home / "Desktop";
    downloads = home / "Downloads";
    fs::create_directories(desktop);
    fs::create_directories(downloads);
    fs::create_directories(tmp.path() / "config");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
  }
  // Writes the user-dirs file that the known-folder lookup reads under XDG_CONFIG_HOME.
  void user_dirs(const std::string& text) {
    test_support::write_file(tmp.path() / "config" / "user-dirs.dirs", text);
  }
  // Each file's content is built from its own name, so a moved file can be recognised by what it
  // holds.
  void touch(const fs::path& p) { test_support::write_file(p, "data of " + p.filename().string()); }
  // Collects the item names of a preview in the order they are listed.
  static std::vector<std::string> names(const json& preview) {
    std::vector<std::string> out;
    for (const auto& item : preview.at("items")) out.push_back(item.at("name"));
    return out;
  }
  // The path a sweep folder of this name would have on the Desktop.
  std::string folder(const std::string& name) { return (desktop / name).string(); }

  TempDir tmp;
  fs::path home, desktop, downloads;
};

TEST_F(CleanSweep, KnownFoldersFromUserDirs) {
  fs::create_directories(home / "Bureau");
  fs::create_directories(home / "My Desk");
  fs::create_directories(tmp.path() / "abs");
  // The cases show the lookup's rules. Leading spaces and spaces around the = are allowed, a
  // trailing slash is dropped and a backslash-escaped space is unescaped. Commented lines, other
  // folders' lines and paths that neither start with $HOME nor are absolute fall back to
  // ~/Desktop. The last matching line wins, and the home folder itself or a missing folder gives
  // none.
  struct Case {
    std::optional<std::string> file;  // none: no user-dirs file
    std::optional<fs::path> expected;
  } cases[] = {
      {std::nullopt, desktop},
      {"XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", home / "Bureau"},
      {"  XDG_DESKTOP_DIR = \"$HOME/Bureau/\"", home / "Bureau"},
      {"XDG_DESKTOP_DIR=\"$HOME/My\\ Desk\"\n", home / "My Desk"},
      {"XDG_DESKTOP_DIR=\"" + (tmp.path() / "abs").string() + "\"\n", tmp.path() / "abs"},
      {"# XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", desktop},         // a comment
      {"XDG_DESKTOP_DIR=\"Bureau\"\n", desktop},                 // neither $HOME nor absolute
      {"XDG_DOWNLOAD_DIR=\"$HOME/Bureau\"\n", desktop},          // another folder's line
      {"XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DESKTOP_DIR=\"$HOME/My Desk\"\n", home / "My Desk"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", std::nullopt},              // the home folder is never swept
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/Gone\"\n", std::nullopt},         // configured but missing
  };
  for (const auto& c : cases) {
    // The file is removed first, so a case without a file sees the defaults.
    fs::remove(tmp.path() / "config" / "user-dirs.dirs");
    if (c.file) user_dirs(*c.file);
    EXPECT_EQ(platform::known_folder(KnownFolder::desktop), c.expected) << c.file.value_or("(none)");
  }
}

// Downloads is read from ~/.config because the relative XDG_CONFIG_HOME is ignored. The Desktop,
// named nowhere, falls back to ~/Desktop, and once that folder is removed the lookup gives none.
TEST_F(CleanSweep, DefaultsAndRelativeConfigHome) {
  // A relative XDG_CONFIG_HOME is ignored: ~/.config is read instead.
  fs::create_directories(home / ".config");
  fs::create_directories(home / "Telechargements");
  test_support::write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n");
  ::setenv("XDG_CONFIG_HOME", "config", 1);
  EXPECT_EQ(platform::known_folder(KnownFolder::downloads), home / "Telechargements");
  EXPECT_EQ(platform::known_folder(KnownFolder::desktop), desktop);
  fs::remove(desktop);
  EXPECT_EQ(platform::known_folder(KnownFolder::desktop), std::nullopt);
}

// A label is trimmed, and each character outside letters, digits, dash and underscore becomes one
// dash: slashes, spaces, dots and colons do. A multi-byte character gives one dash, not one per
// byte. A missing or blank label takes the date part of the timestamp, and a timestamp too short
// to hold a full date gives "today".
TEST(CleanSweepLabel, SanitisedOrToday) {
  const std::string ts = "2025-06-01T10:20:30.000Z";
  struct Case {
    std::optional<std::string> label;
    std::string timestamp, expected;
  } cases[] = {
      {"2025-03-14", ts, "2025-03-14"},
      {std::nullopt, ts, "2025-06-01"},
      {" \t", ts, "2025-06-01"},
      {"", ts, "2025-06-01"},
      {"14/03/2025", ts, "14-03-2025"},
      {"Mar 14", ts, "Mar-14"},
      {"  x_y  ", ts, "x_y"},
      {"Caf\xC3\xA9 \xF0\x9F\x98\x80", ts, "Caf---"},  // one "-" per character
      {"a.b:c", ts, "a-b-c"},
      {std::nullopt, "2025-06", "today"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(apps::sweep_label(c.label, c.timestamp), c.expected) << c.label.value_or("(none)");
}

// The source is trimmed of surrounding whitespace and lowercased before it is matched against
// desktop and downloads. Anything else, even an empty string, fails with the lowercased name and
// an empty item list.
TEST_F(CleanSweep, SourcesAndTheirErrors) {
  touch(desktop / "d.txt");
  touch(downloads / "w.txt");
  struct Case {
    std::optional<std::string> source;
    json error;  // null when it succeeds
    const char* normalized;
    std::vector<std::string> items;
  } cases[] = {
      {std::nullopt, nullptr, "desktop", {"d.txt"}},
      {" DeskTop ", nullptr, "desktop", {"d.txt"}},
      {"\xE2\x80\x83" "Downloads\n", nullptr, "downloads", {"w.txt"}},
      {"Documents", "Unsupported Clean Sweep source: documents", nullptr, {}},
      {"", "Unsupported Clean Sweep source: ", nullptr, {}},
  };
  for (const auto& c : cases) {
    json preview = apps::preview_clean_sweep("2025-03-14", c.source);
    if (c.error.is_null()) {
      EXPECT_EQ(preview["success"], true);
      EXPECT_EQ(preview["source"], c.normalized);
      // The target folder is on the Desktop whichever source is swept.
      EXPECT_EQ(preview["folder"], folder("Tobbin Disk - 2025-03-14"));
      EXPECT_EQ(names(preview), c.items);
    } else {
      EXPECT_EQ(preview, json({{"success", false}, {"error", c.error}, {"items", json::array()}}));
    }
  }
}

TEST_F(CleanSweep, MissingFoldersAndTheOrderOfChecks) {
  fs::remove_all(downloads);
  // A missing Downloads folder is reported the same way by the preview and by the sweep.
  EXPECT_EQ(apps::preview_clean_sweep(std::nullopt, "downloads")["error"], "Downloads folder not found");
  EXPECT_EQ(apps::clean_sweep(std::nullopt, "downloads"),
            json({{"success", false}, {"error", "Downloads folder not found"}}));

  fs::remove_all(desktop);
  // The plan looks for the Desktop before the source; the preview checks the source first.
  auto plan = apps::plan_clean_sweep(std::nullopt, "Documents");
  // plan_clean_sweep returns a variant holding either an error text or a SweepPlan; here it is the
  // error.
  EXPECT_EQ(std::get<std::string>(plan), "Desktop folder not found");
  EXPECT_EQ(apps::preview_clean_sweep(std::nullopt, "Documents")["error"],
            "Unsupported Clean Sweep source: documents");
  // With a valid source, the preview gets as far as the Desktop check.
  EXPECT_EQ(apps::preview_clean_sweep(std::nullopt, "downloads")["error"], "Desktop folder not found");
  EXPECT_EQ(apps::clean_sweep(std::nullopt, std::nullopt)["error"], "Desktop folder not found");
}

TEST_F(CleanSweep, TargetNameTakesTheNextFreeNumber) {
  // Any entry holding a name counts as taken, even a plain file or a dangling link. The bare name,
  // " 2" and " 3" are all taken here, so the plan picks " 4".
  touch(desktop / "Tobbin Disk - 2025-03-14");                     // a file holds the name too
  fs::create_directory(desktop / "Tobbin Disk - 2025-03-14 2");
  fs::create_symlink(desktop / "nowhere", desktop / "Tobbin Disk - 2025-03-14 3");  // dangling
  auto plan = apps::plan_clean_sweep("2025-03-14", std::nullopt);
  EXPECT_EQ(std::get<apps::SweepPlan>(plan).target, desktop / "Tobbin Disk - 2025-03-14 4");

  // A blank label means today's date. The date is read both before and after the call, so the test
  // still passes if midnight falls in between.
  auto today = settings::now_timestamp().substr(0, 10);
  auto target = std::get<apps::SweepPlan>(apps::plan_clean_sweep("  ", std::nullopt)).target;
  auto after = settings::now_timestamp().substr(0, 10);
  EXPECT_TRUE(target == desktop / ("Tobbin Disk - " + today) || target == desktop / ("Tobbin Disk - " + after))
      << target;
}

// On the Desktop, dot entries and names starting with the exact sweep prefix and its dash are
// skipped. A name with different case, or one without the dash, is still listed. In the Downloads
// only dot entries are skipped, so an earlier sweep folder there is listed.
TEST_F(CleanSweep, DesktopKeepsDotEntriesAndEarlierSweeps) {
  fs::create_directory(desktop / "Tobbin Disk - 2024-01-01");
  touch(desktop / "Tobbin Disk -x");
  touch(desktop / ".hidden");
  touch(desktop / "tobbin disk - lower");  // the prefix is compared with its case
  touch(desktop / "Tobbin Disk");
  json preview = apps::preview_clean_sweep("2025-03-14", "desktop");
  EXPECT_EQ(names(preview), (std::vector<std::string>{"Tobbin Disk", "tobbin disk - lower"}));

  fs::create_directory(downloads / "Tobbin Disk - 2024-01-01");
  touch(downloads / ".partial");
  preview = apps::preview_clean_sweep("2025-03-14", "downloads");
  EXPECT_EQ(names(preview), std::vector<std::string>{"Tobbin Disk - 2024-01-01"});
}

TEST_F(CleanSweep, DownloadsThatIsTheDesktopSkipsLikeTheDesktop) {
  // When the Downloads resolves to the Desktop it gets the Desktop's skip rules, so the earlier
  // sweep folder stays where it is while the file moves.
  user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Desktop\"\n");
  fs::create_directory(desktop / "Tobbin Disk - old");
  touch(desktop / "file.txt");
  json result = apps::clean_sweep("2025-03-14", "downloads");
  ASSERT_EQ(result, json({{"success", true}, {"folder", folder("Tobbin Disk - 2025-03-14")}}));
  EXPECT_TRUE(fs::exists(desktop / "Tobbin Disk - 2025-03-14" / "file.txt"));
  EXPECT_TRUE(fs::is_directory(desktop / "Tobbin Disk - old"));
}

// Items are sorted with uppercase before lowercase and non-ASCII names after all ASCII ones. A
// link to a folder counts as a folder and a dangling link as a file. The sweep moves links as
// links, without following them.
TEST_F(CleanSweep, PreviewOrderKindsAndTheSweepItself) {
  touch(downloads / "b.txt");
  touch(downloads / "A.txt");
  fs::create_directory(downloads / "c");
  fs::create_directory_symlink(downloads / "c", downloads / "d-link");
  fs::create_symlink(downloads / "missing", downloads / "e-dangling");
  touch(downloads / "\xC3\x89t\xC3\xA9.txt");  // "Été.txt": after every ASCII name

  json preview = apps::preview_clean_sweep("2025-03-14", "downloads");
  json expected_items = json::array();
  auto item = [&](const std::string& n, const char* kind) {
    expected_items.push_back({{"name", n}, {"path", (downloads / n).string()}, {"kind", kind}});
  };
  item("A.txt", "file");
  item("b.txt", "file");
  item("c", "folder");
  item("d-link", "folder");
  item("e-dangling", "file");
  item("\xC3\x89t\xC3\xA9.txt", "file");
  EXPECT_EQ(preview, json({{"success", true},
                           {"folder", folder("Tobbin Disk - 2025-03-14")},
                           {"source", "downloads"},
                           {"items", expected_items}}));
  EXPECT_FALSE(fs::exists(desktop / "Tobbin Disk - 2025-03-14"));  // the preview changes nothing

  // The sweep then renames every listed item into the new folder, which leaves the source empty.
  json result = apps::clean_sweep("2025-03-14", "downloads");
  EXPECT_EQ(result, json({{"success", true}, {"folder", folder("Tobbin Disk - 2025-03-14")}}));
  fs::path target = desktop / "Tobbin Disk - 2025-03-14";
  EXPECT_EQ(test_support::read_file(target / "A.txt"), "data of A.txt");
  EXPECT_TRUE(fs::is_directory(target / "c"));
  EXPECT_TRUE(fs::is_symlink(target / "d-link"));
  EXPECT_TRUE(fs::is_symlink(target / "e-dangling"));
  EXPECT_TRUE(fs::is_empty(downloads));
}

// An empty listing still creates the target folder, and the hidden file stays where it was.
TEST_F(CleanSweep, EmptySourceStillMakesTheFolder) {
  touch(downloads / ".only-hidden");
  json preview = apps::preview_clean_sweep("2025-03-14", "downloads");
  EXPECT_EQ(preview["success"], true);
  EXPECT_EQ(preview["items"], json::array());
  EXPECT_EQ(apps::clean_sweep("2025-03-14", "downloads"),
            json({{"success", true}, {"folder", folder("Tobbin Disk - 2025-03-14")}}));
  EXPECT_TRUE(fs::is_empty(desktop / "Tobbin Disk - 2025-03-14"));
  EXPECT_TRUE(fs::exists(downloads / ".only-hidden"));
}

TEST_F(CleanSweep, FolderThatCannotBeMadeReportsTheSystemError) {
  touch(desktop / "x.txt");
  // A 300-character label makes a folder name longer than the file system allows. The answer
  // carries the system's error text and number, and nothing is moved.
  std::string long_label(300, 'x');
  EXPECT_EQ(apps::clean_sweep(long_label, std::nullopt),
            json({{"success", false}, {"error", "File name too long (os error 36)"}}));
  EXPECT_TRUE(fs::exists(desktop / "x.txt"));
}

// move_into_folder moves the paths in the order given and returns the first error, leaving every
// later path in place.
TEST_F(CleanSweep, MoveStopsAtTheFirstFailureAndNeverReplaces) {
  fs::path target = desktop / "Tobbin Disk - t";
  fs::create_directory(target);
  touch(downloads / "a.txt");
  touch(downloads / "c.txt");
  test_support::write_file(target / "c.txt", "already here");
  touch(downloads / "e.txt");

  // The missing middle entry stops the run after a.txt has already moved.
  auto error = apps::move_into_folder(target, {downloads / "a.txt", downloads / "b-missing", downloads / "e.txt"});
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "Could not move " + (downloads / "b-missing").string() + " to " +
                        (target / "b-missing").string() + ": No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(target / "a.txt"));     // moved before the failure
  EXPECT_TRUE(fs::exists(downloads / "e.txt"));  // after it: left alone

  // A destination that appeared after the plan is kept, even an empty folder
  // that a plain rename would replace.
  fs::create_directory(downloads / "dir");
  touch(downloads / "dir" / "inside");
  fs::create_directory(target / "dir");
  // A file and an empty folder already at the destination both make the move fail with File
  // exists; neither side is touched.
  for (const char* name : {"c.txt", "dir"}) {
    error = apps::move_into_folder(target, {downloads / name});
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "Could not move " + (downloads / name).string() + " to " + (target / name).string() +
                          ": File exists (os error 17)");
  }
  EXPECT_EQ(test_support::read_file(target / "c.txt"), "already here");
  EXPECT_EQ(test_support::read_file(downloads / "c.txt"), "data of c.txt");
  EXPECT_TRUE(fs::exists(downloads / "dir" / "inside"));
  EXPECT_TRUE(fs::is_empty(target / "dir"));
}

// A Downloads folder on another file system: the first move fails and the new
// folder stays behind, empty.
TEST_F(CleanSweep, OtherVolumeFailsTheFirstMove) {
  // mkdtemp replaces the X characters in place, so the template string becomes the path of the
  // folder it made.
  std::string tmpl = "/dev/shm/tobbin-test-XXXXXX";
  if (!fs::is_directory("/dev/shm") || !::mkdtemp(tmpl.data())) GTEST_SKIP() << "no /dev/shm";
  // Removes the folder on every way out of the test, including a failed assertion.
  struct Remove {
    fs::path p;
    ~Remove() { fs::remove_all(p); }
  } remove{tmpl};
  struct stat a {}, b {};
  ::stat(tmpl.c_str(), &a);
  ::stat(desktop.c_str(), &b);
  // The test runs only when the two folders are on different devices, since only then does the
  // rename refuse.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";

  fs::path dl = fs::path(tmpl) / "Downloads";
  fs::create_directory(dl);
  touch(dl / "a.txt");
  touch(dl / "b.txt");
  user_dirs("XDG_DOWNLOAD_DIR=\"" + dl.string() + "\"\n");
  json result = apps::clean_sweep("2025-03-14", "downloads");
  fs::path target = desktop / "Tobbin Disk - 2025-03-14";
  // The sweep does not copy between file systems: the first rename fails with a cross-device error
  // and stops the run. The new target is left behind, empty.
  EXPECT_EQ(result, json({{"success", false},
                          {"error", "Could not move " + (dl / "a.txt").string() + " to " +
                                        (target / "a.txt").string() + ": Invalid cross-device link (os error 18)"}}));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_TRUE(fs::exists(dl / "a.txt"));
  EXPECT_TRUE(fs::exists(dl / "b.txt"));
}

}  // namespace
