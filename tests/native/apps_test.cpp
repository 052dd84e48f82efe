/*
 * Tests for the application catalogue: how scan_executables walks a folder tree for .exe files,
 * filters them and names them, and how program_roots and build_apps_list merge those roots with
 * desktop entries into the sorted list that get_applications_list returns. Also covered are
 * installed_browser_entries and two path helpers. Each test builds a throwaway tree in a TempDir
 * and points ProgramFiles, ProgramFiles(x86) and LocalAppData at it. These variables stay set for
 * later tests in the process, so a test that needs them unset clears them first. One test runs
 * tobbin-invoke as a child process with its own environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "apps/apps.hpp"
#include "shell/headless/headless_app.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using json = nlohmann::json;

// Only the file's name and existence matter; its content is arbitrary.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  test_support::write_file(p, "x");
}

// Scans at depth 0 with a fresh list and seen set, and returns the display names in the order they
// were found.
std::vector<std::string> scan_names(const fs::path& root) {
  std::vector<apps::ScanRecord> list;
  std::set<std::string> seen;
  apps::scan_executables(root, 0, list, seen);
  std::vector<std::string> names;
  for (const auto& r : list) names.push_back(r.name);
  return names;
}

void clear_roots() {
  ::unsetenv("ProgramFiles");
  ::unsetenv("ProgramFiles(x86)");
  ::unsetenv("LocalAppData");
}

// The cases cover these rules: a case-insensitive ".exe" ending, with only the last extension
// dropped; no names or folders that start with a dot; only the exact excluded names, so near names
// such as unins001 are kept; at most three folders deep; and a folder called Application, in any
// case, giving its parent's name.
TEST(AppsScan, FileRulesTable) {
  struct Case {
    const char* file;      // below a root named "Program Files"
    const char* expected;  // display name, or nullptr when not listed
  } cases[] = {
      {"tool.exe", "tool"},
      {"tool.EXE", "tool"},
      {"my.app.exe", "my.app"},
      {"tool.exe.bak", nullptr},
      {"tool.ex", nullptr},
      {"tool.exee", nullptr},
      {"tool", nullptr},
      {".exe", nullptr},
      {".tool.exe", nullptr},
      {"Uninstall.exe", nullptr},
      {"UNINS000.exe", nullptr},
      {"Update.exe", nullptr},
      {"MicrosoftEdgeUpdate.exe", nullptr},
      {"updater.exe", nullptr},
      {"unins001.exe", "unins001"},
      {"uninstaller.exe", "uninstaller"},
      {"a/b/c/deep.exe", "deep"},           // three folders below the root
      {"a/b/c/d/deeper.exe", nullptr},      // four
      {".hidden/tool.exe", nullptr},        // a dot folder is not entered
      {"Google/Chrome/Application/chrome.exe", "Chrome"},
      {"Vendor/APPLICATION/app.exe", "Vendor"},
      {"Application/app.exe", "Program Files"},  // the root's own name
  };
  // Each case gets its own tree so files from earlier cases cannot leak into later results.
  for (const auto& c : cases) {
    TempDir tmp;
    fs::path root = tmp.path() / "Program Files";
    touch(root / c.file);
    auto names = scan_names(root);
    if (c.expected)
      EXPECT_EQ(names, std::vector<std::string>{c.expected}) << c.file;
    else
      EXPECT_TRUE(names.empty()) << c.file;
  }
}

// A directory link, a file link and a FIFO named like an executable must all be skipped.
TEST(AppsScan, LinksAndSpecialFilesAreNotFollowed) {
  TempDir tmp;
  fs::path root = tmp.path() / "root";
  touch(tmp.path() / "elsewhere" / "linked.exe");
  fs::create_directories(root);
  fs::create_directory_symlink(tmp.path() / "elsewhere", root / "junction");
  fs::create_symlink(tmp.path() / "elsewhere" / "linked.exe", root / "direct.exe");
  ASSERT_EQ(::mkfifo((root / "pipe.exe").c_str(), 0600), 0);
  EXPECT_TRUE(scan_names(root).empty());
}

// Two executables in one Application folder yield a single entry, named after the parent folder.
TEST(AppsScan, ApplicationFolderGivesOneEntryFirstListedWins) {
  TempDir tmp;
  fs::path app_dir = tmp.path() / "root" / "Google" / "Chrome" / "Application";
  touch(app_dir / "chrome.exe");
  touch(app_dir / "chrome_proxy.exe");
  std::vector<apps::ScanRecord> list;
  std::set<std::string> seen;
  apps::scan_executables(tmp.path() / "root", 0, list, seen);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Chrome");
  // The listing order decides which one.
  fs::path first_listed = fs::directory_iterator(app_dir)->path();
  EXPECT_EQ(list[0].path, first_listed);
  EXPECT_EQ(seen, std::set<std::string>{"chrome"});
}

TEST(AppsScan, DepthFirstSoADeeperEarlierFolderWins) {
  TempDir tmp;
  fs::path root = tmp.path() / "root";
  touch(root / "one" / "inner" / "Tool.exe");
  touch(root / "two" / "tool.exe");
  std::vector<apps::ScanRecord> list;
  std::set<std::string> seen;
  apps::scan_executables(root, 0, list, seen);
  ASSERT_EQ(list.size(), 1u);
  // Tool.exe and tool.exe collide despite the case difference. The scan is depth-first, so the
  // whole subtree of whichever top folder is listed first is searched before the other.
  bool one_first = fs::directory_iterator(root)->path().filename() == "one";
  EXPECT_EQ(list[0].path, one_first ? root / "one" / "inner" / "Tool.exe" : root / "two" / "tool.exe");
}

// Roots are searched in this order: ProgramFiles, ProgramFiles(x86), then LocalAppData/Programs.
// Sorting compares lower-cased bytes, so "\xC3\xA4rger" (C3 A4) comes before "\xC3\x89lan", whose
// lower case is C3 A9, and both come after every ASCII name.
TEST(AppsList, RootsInOrderFirstNameWinsSortedByLowerCasedBytes) {
  TempDir tmp;
  fs::path pf = tmp.path() / "pf", pf86 = tmp.path() / "pf86", local = tmp.path() / "local";
  touch(pf / "Notepad.exe");
  touch(pf / "beta.exe");
  touch(pf86 / "\xC3\x89lan.exe");  // "Élan": after every ASCII name
  touch(pf86 / "zeta.exe");
  touch(local / "Programs" / "notepad.exe");
  touch(local / "Programs" / "Alpha.exe");
  touch(local / "notlisted.exe");  // only the Programs folder is a root
  ::setenv("ProgramFiles", pf.c_str(), 1);
  ::setenv("ProgramFiles(x86)", pf86.c_str(), 1);
  ::setenv("LocalAppData", local.c_str(), 1);

  // The desktop's entries come after the roots and lose to them on a name
  // that is equal once lower-cased (fully, not just ASCII).
  auto installed = [](const std::string& id, const std::string& name, const std::string& program) {
    // The third field, "/apps/" plus the id, is what the list shows as the entry's path.
    return platform::InstalledApp{id, name, "/apps/" + id, program, ""};
  };
  // NOTEPAD and the upper-case Élan lose to executables, GIMP loses to the earlier Gimp entry, and
  // ärger has no rival.
  std::vector<platform::InstalledApp> desktop = {
      installed("a.desktop", "NOTEPAD", "/usr/bin/np"),
      installed("b.desktop", "\xC3\x89LAN", "/usr/bin/elan"),
      installed("c.desktop", "Gimp", "/usr/bin/gimp"),
      installed("d.desktop", "GIMP", "/usr/bin/gimp-2"),
      installed("e\xC3\xA4.desktop", "\xC3\xA4rger", "/opt/\xC3\xA4/run"),
  };

  shell::HeadlessApp app;
  // Before build_apps_list runs, the stored list is empty.
  EXPECT_EQ(apps::get_applications_list(app), json::array());
  apps::build_apps_list(app, desktop);
  json expected = json::array({
      {{"name", "Alpha"}, {"path", (local / "Programs" / "Alpha.exe").string()}},
      {{"name", "beta"}, {"path", (pf / "beta.exe").string()}},
      {{"name", "Gimp"}, {"path", "/apps/c.desktop"}},
      {{"name", "Notepad"}, {"path", (pf / "Notepad.exe").string()}},
      {{"name", "zeta"}, {"path", (pf86 / "zeta.exe").string()}},
      {{"name", "\xC3\xA4rger"}, {"path", "/apps/e\xC3\xA4.desktop"}},
      {{"name", "\xC3\x89lan"}, {"path", (pf86 / "\xC3\x89lan.exe").string()}},
  });
  EXPECT_EQ(apps::get_applications_list(app), expected);
}

TEST(AppsList, UnsetEmptyOrInvalidVariablesGiveNoRoot) {
  TempDir tmp;
  // The trailing 0xFF byte makes the path invalid UTF-8, so it cannot serve as a root even though
  // it exists.
  fs::path bad = tmp.path() / "bad\xFF";
  touch(bad / "tool.exe");

  clear_roots();
  // clear_roots is needed because the previous test left all three variables set.
  EXPECT_TRUE(apps::program_roots().empty());
  ::setenv("ProgramFiles", bad.c_str(), 1);
  ::setenv("LocalAppData", "", 1);
  EXPECT_TRUE(apps::program_roots().empty());

  shell::HeadlessApp app;
  apps::build_apps_list(app, {});
  EXPECT_EQ(apps::get_applications_list(app), json::array());
}

// The desktop's own entries, each answered as its entry file, read by GIO in
// a fresh process (tobbin-invoke
// builds the catalogue at its start, as the program does) from private data
// folders.
TEST(AppsList, DesktopEntriesShownWhoseProgramIsFound) {
  TempDir tmp;
  fs::path home_data = tmp.path() / "home-data", sys_data = tmp.path() / "sys-data", bin = tmp.path() / "bin";
  fs::create_directories(home_data / "applications");
  fs::create_directories(sys_data / "applications");
  // The program file is created with the given mode, owner read/write/execute by default, and its
  // path is returned for the Exec line.
  auto program = [&](const std::string& name, fs::perms mode = fs::perms::owner_all) {
    touch(bin / name);
    fs::permissions(bin / name, mode);
    return (bin / name).string();
  };
  auto entry = [](const fs::path& dir, const std::string& id, const std::string& body) {
    test_support::write_file(dir / "applications" / id, "[Desktop Entry]\nType=Application\n" + body);
  };
  entry(home_data, "editor.desktop", "Name=\xC3\x89" "diteur\nExec=" + program("editor") + " %F\n");
  // The same id in a system folder is hidden by the user's own.
  entry(sys_data, "editor.desktop", "Name=System Editor\nExec=" + program("sys-editor") + "\n");
  entry(sys_data, "zeta.desktop", "Name=zeta\nExec=" + program("zeta") + "\n");
  // The quoted Exec holds a space in the program path; the program is still found.
  entry(sys_data, "spaced.desktop", "Name=Alpha\nExec=\"" + program("Alpha Tool") + "\" --new\n");
  // Equal to "Éditeur" once lower-cased; its id comes first, so it wins.
  entry(sys_data, "a-dup.desktop", "Name=\xC3\x89" "DITEUR\nExec=" + program("dup") + "\n");
  // Loses to the Program Files executable of the same name.
  entry(sys_data, "notepad.desktop", "Name=notepad\nExec=" + program("notepad") + "\n");
  // NoDisplay, Hidden, a missing program, a program without execute permission, and an entry with
  // no Exec line must all be left out.
  entry(sys_data, "nodisplay.desktop", "Name=NoDisplay\nNoDisplay=true\nExec=" + program("nodisplay") + "\n");
  entry(sys_data, "hidden.desktop", "Name=Hidden\nHidden=true\nExec=" + program("hidden") + "\n");
  entry(sys_data, "missing.desktop", "Name=Missing\nExec=" + (bin / "not-there").string() + "\n");
  entry(sys_data, "plain.desktop", "Name=Plain\nExec=" + program("plain", fs::perms::owner_read) + "\n");
  entry(sys_data, "broken.desktop", "Name=Broken\n");
  // The program that env starts, not env.
  entry(sys_data, "env.desktop", "Name=Viewer\nExec=env LANG=C MODE=1 " + program("viewer") + " %U\n");
  fs::path pf = tmp.path() / "pf";
  touch(pf / "Notepad.exe");

  // Unsetting the other roots and XDG_CURRENT_DESKTOP, and pointing the XDG data variables at
  // private folders, keeps the host's own applications and settings out of the result.
  std::string env = "env -u 'ProgramFiles(x86)' -u LocalAppData -u XDG_CURRENT_DESKTOP ProgramFiles='" + pf.string() +
                    "' XDG_DATA_HOME='" + home_data.string() + "' XDG_DATA_DIRS='" + sys_data.string() + "'";
  TempDir io;
  test_support::write_file(io.path() / "in.jsonl", "{\"command\":\"get_applications_list\"}\n");
  // TOBBIN_INVOKE_PATH is a string literal joined into the command. The process reads one JSON
  // command line from in.jsonl and writes its reply to out.jsonl, and TOBBIN_DIR keeps its data
  // inside the temp folder.
  std::string cmd = env + " TOBBIN_DIR='" + (tmp.path() / "data").string() + "' '" TOBBIN_INVOKE_PATH "' < '" +
                    (io.path() / "in.jsonl").string() + "' > '" + (io.path() / "out.jsonl").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  json expected = json::array({
      {{"name", "Alpha"}, {"path", (sys_data / "applications" / "spaced.desktop").string()}},
      {{"name", "Notepad"}, {"path", (pf / "Notepad.exe").string()}},
      {{"name", "Viewer"}, {"path", (sys_data / "applications" / "env.desktop").string()}},
      {{"name", "zeta"}, {"path", (sys_data / "applications" / "zeta.desktop").string()}},
      {{"name", "\xC3\x89" "DITEUR"}, {"path", (sys_data / "applications" / "a-dup.desktop").string()}},
  });
  // The reply must be a single JSON object whose result is the expected list.
  EXPECT_EQ(json::parse(test_support::read_file(io.path() / "out.jsonl")), json({{"result", expected}}));
}

// A file, a folder and a link to an existing file are kept, in input order. A dangling link and a
// missing path are dropped, so existence is checked through the link.
TEST(AppsBrowsers, ListsExistingPathsInOrderFollowingLinks) {
  TempDir tmp;
  touch(tmp.path() / "chrome");
  fs::create_directories(tmp.path() / "firefox-dir");
  fs::create_symlink(tmp.path() / "chrome", tmp.path() / "edge-link");
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "brave-dangling");
  auto p = [&](const char* n) { return (tmp.path() / n).string(); };
  std::vector<apps::BrowserCandidate> candidates = {
      {"Google Chrome", p("chrome")},         {"Firefox", p("firefox-dir")},
      {"Microsoft Edge", p("edge-link")},     {"Brave", p("brave-dangling")},
      {"Opera", p("opera-missing")},
  };
  json expected = json::array({
      {{"name", "Google Chrome"}, {"path", p("chrome")}},
      {{"name", "Firefox"}, {"path", p("firefox-dir")}},
      {{"name", "Microsoft Edge"}, {"path", p("edge-link")}},
  });
  EXPECT_EQ(apps::installed_browser_entries(candidates), expected);
  // A list in which nothing exists gives an empty array, not null.
  EXPECT_EQ(apps::installed_browser_entries({{"Opera", p("opera-missing")}}), json::array());
}

// A trailing slash or "." is ignored. "/", "" and a path ending in ".." give no component. A name
// starting with a dot keeps its whole name as the stem, and a trailing dot is stripped. An invalid
// byte comes back as U+FFFD.
TEST(AppsPaths, LastComponentAndStem) {
  struct Case {
    const char* path;
    std::optional<std::string> last, stem;
  } cases[] = {
      {"/tools/my.app.exe", "my.app.exe", "my.app"},
      {"/home/u/.bashrc", ".bashrc", ".bashrc"},
      {"/home/u/archive.", "archive.", "archive"},
      {"/home/u/dir/", "dir", "dir"},
      {"/home/u/dir/.", "dir", "dir"},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"/home/..", std::nullopt, std::nullopt},
      {"/x/bad\xFF", "bad\xEF\xBF\xBD", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apps::last_component(c.path), c.last) << c.path;
    EXPECT_EQ(apps::file_stem(c.path), c.stem) << c.path;
  }
}

}  // namespace
