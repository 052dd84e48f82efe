// Which applications an eject closes, against a fake outside world and
// against real processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <future>
#include <map>
#include <set>
#include <utility>

#include "command_fixture.hpp"
#include "launch/launch.hpp"
#include "platform/window_owners.hpp"
#include "testkit.hpp"

namespace {

using json = nlohmann::json;
using launch::OpenApp;
using namespace std::chrono_literals;
using Names = std::set<std::string>;
using Pids = std::vector<std::uint32_t>;

// A script, or any file, that the test runs as a program.
void write_program(const std::filesystem::path& path, const std::string& body) {
  // The default replace option leaves exactly owner read, write and execute on the file, so group
  // and others get nothing and the file can be run by its path.
  test_support::write_file(path, body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// This is a fake outside world for the eject code. Tests script the listing and the own name and
// then read back the ended processes. Any run, open or start fails the test but still returns an
// empty result, so an eject that launches anything is reported without stopping the test.
class EjectServices : public launch::Services {
 public:
  launch::ProcessOutcome run_process(const std::string& program, const std::vector<std::string>&,
                                     std::chrono::seconds) override {
    ADD_FAILURE() << "unexpected run of " << program;
    return {};
  }
  std::optional<std::string> shell_open(const std::string& target) override {
    ADD_FAILURE() << "unexpected open of " << target;
    return std::nullopt;
  }
  std::optional<std::string> start_application(const std::string& path) override {
    ADD_FAILURE() << "unexpected start of " << path;
    return std::nullopt;
  }
  std::optional<std::string> open_with_entry(const std::string& entry, const std::string&) override {
    ADD_FAILURE() << "unexpected open with " << entry;
    return std::nullopt;
  }
  // Waiting does nothing, so an eject's pauses between steps cost no time here.
  void pause(std::chrono::milliseconds) override {}
  // A listing reset to nullopt stands for a listing that could not be read. An empty vector stands
  // for a desktop with nothing open.
  std::optional<std::vector<OpenApp>> list_open_apps() override { return listing; }
  // Records the pids of one call in the order given, without ending anything.
  void end_processes(const std::vector<OpenApp>& apps) override {
    Pids pids;
    for (const auto& a : apps) {
      pids.push_back(a.pid);
      // The apps helper gives each entry the start time 1000 plus its pid, so pid 120 must arrive
      // with 1120. This checks that the entries handed over are the listed ones, not entries
      // rebuilt without their start time.
      EXPECT_EQ(a.start_time, 1000 + a.pid) << "the listed process, as listed";
    }
    // One vector per call lets a test tell one batched call from several calls. No call at all
    // leaves ended empty rather than holding an empty vector.
    ended.push_back(pids);
  }
  std::optional<std::string> own_executable_name() override { return own; }

  // Starts as an empty list, which is available with no apps. Only reset() makes the listing
  // unavailable.
  std::optional<std::vector<OpenApp>> listing = std::vector<OpenApp>{};
  std::optional<std::string> own = std::string("tobbin");
  // Read after a close; tests that close more than once clear it in between.
  std::vector<Pids> ended;  // one entry per call
};

// Only name, pid and start time are filled. The exe path, window classes, launched-from entries
// and program files stay empty, so only names can tie these entries to a keep-open app.
std::vector<OpenApp> apps(std::initializer_list<std::pair<std::uint32_t, const char*>> list) {
  std::vector<OpenApp> out;
  for (auto& [pid, name] : list) out.push_back(OpenApp{name, pid, 1000 + pid, {}, {}, {}, {}});
  return out;
}

// The fixture joins the shell test's app, whose store and hook calls the eject updates, with the
// fake services shared by preview and close.
class Eject : public test_support::ShellTest {
 protected:
  // The result holds "apps" (names) and "available", plus "error" when the listing could not be
  // read.
  json preview() { return launch::get_apps_that_would_close(services); }
  // With no confirmed list, whatever the keep-open rule leaves unspared is ended. A list, even an
  // empty one, limits the closing to those names.
  json close(const std::optional<std::vector<std::string>>& confirmed = std::nullopt) {
    return launch::close_all_apps(*app, services, confirmed);
  }
  // Each hook call named refresh_tray_menu adds one, because the bool comparison converts to 0 or
  // 1.
  int tray_refreshes() {
    int n = 0;
    for (const auto& h : app->hook_calls()) n += h == "refresh_tray_menu";
    return n;
  }
  // Selects disk d1 so that a test can see the eject reset currentDiskId.
  void seed_current_disk() {
    command_fixture::seed(json::array({command_fixture::disk("d1", "Work")}), {{"currentDiskId", "d1"}});
  }
  // at() throws when the key is absent, so these tests also need the cleared key to stay in the
  // store as null.
  json current_disk() { return test_support::read_store_json().at("currentDiskId"); }

  EjectServices services;
};

// Each line is a decimal pid, a tab, then the executable name. Surrounding white space is trimmed,
// and a leading plus or leading zeros are allowed. Signs, hex, inner spaces, values above
// 4294967295 and lines without a name are dropped. Tabs inside the name are kept, CRLF ends a
// line, and good lines keep their order around bad ones.
TEST(ParseWindowOwnerLines, ReadsEachWellFormedLine) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::uint32_t, std::string>> expected;
  };
  const Case cases[] = {
      {"  42 \tNotepad.exe  ", {{42, "Notepad.exe"}}},
      {"x\tA.exe", {}},
      {"-1\tA.exe", {}},
      {"4294967296\tA.exe", {}},
      {"42", {}},
      {"42\t  ", {}},
      {"\tA.exe", {}},
      {"+\tA.exe", {}},
      {"4 2\tA.exe", {}},
      {"0x10\tA.exe", {}},
      {"4294967295\tMax.exe", {{4294967295u, "Max.exe"}}},
      {"+7\tPlus.exe", {{7, "Plus.exe"}}},
      {"007\tZero.exe", {{7, "Zero.exe"}}},
      {"\xC2\xA0" "9\xE3\x80\x80\tWide.exe\xC2\xA0", {{9, "Wide.exe"}}},  // Unicode white space
      {"5\tMy\tApp.exe \t", {{5, "My\tApp.exe"}}},
      {"1\tA.exe\r\n2\tB.exe\r\n", {{1, "A.exe"}, {2, "B.exe"}}},
      {"3\tC.exe\n\nbad line\n-4\tD.exe\n1\tA.exe", {{3, "C.exe"}, {1, "A.exe"}}},
      {"", {}},
      {"\r\n\r\n", {}},
  };
  // Serialising the input through json escapes control and non-ASCII bytes, so a failure message
  // shows the exact input.
  for (const auto& c : cases) {
    std::vector<std::pair<std::uint32_t, std::string>> got;
    for (const auto& a : launch::parse_window_owner_lines(c.text)) got.emplace_back(a.pid, a.executable);
    EXPECT_EQ(got, c.expected) << json(c.text).dump();
  }
}

// A name is trimmed and lower-cased. It is added as is, plus a ".exe" form unless it already ends
// in ".exe". So "Code.EXE" gives only "code.exe", and blank input adds nothing.
TEST(AddProtectedName, AddsTrimmedLowerCasedFormsWithExe) {
  const std::pair<const char*, Names> cases[] = {
      {"  Slack  ", {"slack", "slack.exe"}},
      {"Code.EXE", {"code.exe"}},
      {"Visual Studio Code", {"visual studio code", "visual studio code.exe"}},
      {"\xC3\x89" "DITEUR", {"\xC3\xA9" "diteur", "\xC3\xA9" "diteur.exe"}},
      {" \t\xE3\x80\x80 ", {}},
      {"", {}},
  };
  for (const auto& [name, expected] : cases) {
    Names names;
    launch::add_protected_name(names, name);
    EXPECT_EQ(names, expected) << name;
  }
}

// Shows where the protected set comes from: the fixed system list in this exact order, desktop and
// X names, the own executable name, and the names, executable names and path file names of
// keep-open entries.
TEST_F(Eject, ProtectedSetHoldsSystemNamesOwnNameAndKeepOpenApps) {
  EXPECT_EQ(launch::SYSTEM_PROCESS_NAMES,
            (std::vector<std::string>{"system", "smss.exe", "csrss.exe", "wininit.exe", "winlogon.exe",
                                      "services.exe", "lsass.exe", "svchost.exe", "dwm.exe", "explorer.exe",
                                      "taskmgr.exe", "conhost.exe", "cmd.exe", "powershell.exe", "wsl.exe",
                                      "node.exe", "taskkill.exe", "tasklist.exe", "tobbin.exe",
                                      "msedgewebview2.exe"}));

  // Each entry shape tests one rule. A trailing slash still yields the folder name "editor". A
  // path ending in ".." yields nothing, and neither does "/". A non-string name or a null
  // executable name is ignored. A bare string or a number in the list is skipped whole.
  command_fixture::seed(json::array(),
                        {{"persistentApps",
                          json::array({{{"name", "Visual Studio Code"}, {"path", "/opt/VS Code/Code.exe"}},
                                       {{"executableName", "  Slack  "}},
                                       {{"path", "/opt/Editor/"}},
                                       {{"path", "/opt/tools/.."}, {"name", 5}, {"executableName", nullptr}},
                                       {{"path", "/"}},
                                       "Mail.exe",
                                       7})}});
  // The own name carries non-ASCII bytes to show how it is lower-cased and decoded before use.
  services.own = std::string("Tobbin-\xC3\x84\xFF");
  Names names = launch::protected_process_names(services);

  for (const auto& n : launch::SYSTEM_PROCESS_NAMES) EXPECT_TRUE(names.count(n)) << n;
  // These desktop and X server names are protected although they are not in SYSTEM_PROCESS_NAMES.
  for (const char* n : {"xorg", "xvfb", "openbox", "gnome-shell", "dbus-daemon", "webkitwebprocess",
                        "webkitnetworkprocess", "visual studio code", "visual studio code.exe", "code.exe",
                        "slack", "slack.exe", "editor", "editor.exe",
                        // the own name: lower-cased whole, decoded lossily, no ".exe" form
                        "tobbin-\xC3\xA4\xEF\xBF\xBD"})
    EXPECT_TRUE(names.count(n)) << n;
  // "code" is absent because a path's file name that already ends in ".exe" gets no bare form.
  // "system.exe" is absent because system names get no ".exe" form. "mail.exe" and "7" are absent
  // because bare list items are skipped.
  for (const char* n : {"code", "tobbin-\xC3\xA4\xEF\xBF\xBD.exe", "..", "...exe", "5", "mail.exe", "7", "",
                        ".exe", "/", "tools", "system.exe"})
    EXPECT_FALSE(names.count(n)) << n;

  // Clearing both the own name and the keep-open list isolates how much those two sources add.
  services.own.reset();
  command_fixture::seed(json::array());
  Names bare = launch::protected_process_names(services);
  // Exactly eight names drop out, which proves that the ".." path, the "/" path, the bare string
  // and the number entry added nothing at all.
  EXPECT_EQ(bare.size(), names.size() - 8);  // the seven keep-open forms and the own name gone
}

// Pid 120 is listed first as Code.exe and again as Other.exe. Pid 7 is listed first as
// explorer.exe and again as Victim.exe.
TEST_F(Eject, SameNameListedOnceButEveryProcessClosedInListingOrder) {
  services.listing = apps({{120, "Code.exe"}, {300, "code.exe"}, {900, "Code.exe"}, {4500, "Code.exe"},
                           {120, "Other.exe"}, {7, "explorer.exe"}, {7, "Victim.exe"}});
  // The preview merges names case-insensitively, so Code.exe and code.exe show once. It still
  // shows Other.exe and Victim.exe, whose pids a close handles by their first lines.
  EXPECT_EQ(preview(), (json{{"apps", {"Code.exe", "Other.exe", "Victim.exe"}}, {"available", true}}));

  seed_current_disk();
  EXPECT_EQ(close(), (json{{"success", true}}));
  // A pid is handled once, by its first line, even when that line is spared;
  // all are ended in one call.
  EXPECT_EQ(services.ended, (std::vector<Pids>{{120, 300, 900, 4500}}));
  // The current disk is cleared after the processes are ended.
  EXPECT_EQ(current_disk(), nullptr);
  EXPECT_EQ(tray_refreshes(), 1);
}

// "zoom.exe" is listed before "ZOOM.exe", so that spelling is shown. In raw bytes "C" sorts before
// "_". Lower-cased, "c" (0x63) sorts after "_" (0x5F), which puts "_tool.exe" before "Code.exe".
// The name starting with a byte above 0x7F sorts last.
TEST_F(Eject, FirstSpellingWinsAndNamesSortByLowerCasedBytes) {
  services.listing = apps({{1, "zoom.exe"}, {2, "Code.exe"}, {3, "\xC3\x84rger"}, {4, "_tool.exe"},
                           {5, "7zFM.exe"}, {6, "ZOOM.exe"}, {7, "Zed"}});
  EXPECT_EQ(preview()["apps"], json({"7zFM.exe", "_tool.exe", "Code.exe", "Zed", "zoom.exe", "\xC3\x84rger"}));
}

// Every listed name except zoom is matched case-insensitively by a system name, the own name or a
// keep-open form. Examples are "Visual Studio Code.EXE" against "visual studio code.exe" and
// "TOBBIN" against the default own name.
TEST_F(Eject, SparesSystemOwnAndKeepOpenProcesses) {
  command_fixture::seed(json::array(),
                        {{"persistentApps", json::array({{{"name", "Visual Studio Code"}, {"path", "/opt/VS Code/Code.exe"}},
                                                         {{"executableName", "  Slack  "}}})}});
  services.listing = apps({{10, "Code.exe"}, {11, "visual studio code"}, {12, "Visual Studio Code.EXE"},
                           {13, "SLACK"}, {14, "slack.exe"}, {15, "Explorer.EXE"}, {16, "msedgewebview2.exe"},
                           {17, "TOBBIN"}, {18, "Xorg"}, {19, "zoom"}, {20, "tobbin.exe"}});
  EXPECT_EQ(preview(), (json{{"apps", {"zoom"}}, {"available", true}}));
  close();
  EXPECT_EQ(services.ended, (std::vector<Pids>{{19}}));
}

// A program that opened after the list was shown is not among the names the
// user confirmed; without names, what today's rule closes is closed.
TEST_F(Eject, ClosingEndsOnlyTheConfirmedNamesWhenGiven) {
  // Pids 1 and 2 share a name in different cases. "Late" stands for a program opened after the
  // preview, and "Kept" is seeded as keep-open in each case.
  services.listing = apps({{1, "Code.exe"}, {2, "code.exe"}, {3, "Late"}, {4, "Kept"}, {5, "Zoom"}});
  const struct {
    const char* name;
    std::optional<std::vector<std::string>> confirmed;
    Pids ended;
  } cases[] = {
      {"the names shown, in any case", std::vector<std::string>{"CODE.EXE", "Zoom"}, {1, 2, 5}},
      {"a spared name is still spared", std::vector<std::string>{"Kept", "Zoom"}, {5}},
      {"nothing shown", std::vector<std::string>{}, {}},
      {"no list", std::nullopt, {1, 2, 3, 5}},
  };
  // Each pass reseeds the store because the previous close cleared currentDiskId, and clears ended
  // so that each case is checked alone.
  for (const auto& c : cases) {
    services.ended.clear();
    command_fixture::seed(json::array({command_fixture::disk("d1", "Work")}),
                          {{"currentDiskId", "d1"}, {"persistentApps", json::array({{{"name", "Kept"}}})}});
    // Confirmed names are matched case-insensitively and apply to every process of that name, so
    // "CODE.EXE" ends both 1 and 2. A confirmed name that is spared, like "Kept", still stays
    // open.
    EXPECT_EQ(close(c.confirmed), (json{{"success", true}})) << c.name;
    // When nothing is to close, end_processes must not be called at all, rather than called with
    // an empty list.
    EXPECT_EQ(services.ended, c.ended.empty() ? std::vector<Pids>{} : std::vector<Pids>{c.ended}) << c.name;
    // The disk is cleared in every case, even when nothing was ended.
    EXPECT_EQ(current_disk(), nullptr) << c.name;
  }
}

TEST_F(Eject, NoOpenApplicationClosesNothingButClearsTheDisk) {
  // An empty listing is still available; it simply yields no names.
  EXPECT_EQ(preview(), (json{{"apps", json::array()}, {"available", true}}));
  seed_current_disk();
  EXPECT_EQ(close(), (json{{"success", true}}));
  EXPECT_TRUE(services.ended.empty());
  EXPECT_EQ(current_disk(), nullptr);
  EXPECT_EQ(tray_refreshes(), 1);
}

TEST_F(Eject, UnavailableListingClosesNothingButClearsTheDisk) {
  // Makes list_open_apps return nullopt, which is the unreadable-listing case.
  services.listing.reset();
  EXPECT_EQ(preview(), (json{{"apps", json::array()},
                             {"available", false},
                             {"error", "Could not read open applications"}}));
  seed_current_disk();
  // A close still reports success and does its disk and tray steps even though it could not see
  // what was open.
  EXPECT_EQ(close(), (json{{"success", true}}));
  EXPECT_TRUE(services.ended.empty());
  EXPECT_EQ(current_disk(), nullptr);
  EXPECT_EQ(tray_refreshes(), 1);
}

}  // namespace

namespace {

using testkit::start_time_of;

// Real processes, listed as the window listing names them (the file name of
// what /proc shows they run) and ended for real.
class RealProcesses : public EjectServices {
 public:
  // Adds a running child to the listing with its real exe path and start time, so that ending it
  // goes through the real identity check.
  void add(const testkit::Child& child) {
    pid_t pid = child.pid();
    // Once the child runs its program, not this one it was forked from.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    std::filesystem::path exe;
    // The child is polled with an error_code so that a not-yet-readable /proc entry means "try
    // again" rather than an exception.
    EXPECT_TRUE(test_support::wait_until([&] {
      std::error_code ec;
      exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      return !ec && exe != self;
    }));
    // The kernel reports the resolved file, so a child started through keeper-link is listed as
    // "keeper". The name is the exe's file name, as the window listing would show it.
    listing->push_back(OpenApp{exe.filename().string(), static_cast<std::uint32_t>(pid), start_time_of(pid), exe.string(), {}, {}, {}});
  }
  // Replaces the recording fake with a real end: each pid goes with its start time, and the wait
  // is three seconds. Nothing is recorded in ended.
  void end_processes(const std::vector<OpenApp>& apps) override {
    std::vector<platform::ProcessToEnd> processes;
    for (const auto& a : apps) processes.push_back({a.pid, a.start_time});
    platform::end_processes(processes, std::chrono::seconds(3));
  }
};

// A keep-open application of the desktop's list spares the processes of the
// program its entry starts (after env, through links, a Flatpak by its id),
// whatever the entry file is called; the others close.
TEST_F(Eject, KeepOpenDesktopEntrySparesItsProgramsProcesses) {
  // All three programs are copies of /bin/sleep under different names, so only the exe file name
  // tells them apart.
  test_support::TempDir tmp;
  auto bin = tmp.path() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(tmp.path() / "applications");
  for (const char* name : {"keeper", "org.example.Flat", "victim"})
    std::filesystem::copy_file("/bin/sleep", bin / name);
  // The keep entry names this link, while the process will show the link's target name.
  std::filesystem::create_symlink(bin / "keeper", bin / "keeper-link");
  // Writes a minimal desktop entry under the given file name and returns its path for the
  // keep-open list.
  auto entry = [&](const std::string& id, const std::string& exec) {
    auto path = tmp.path() / "applications" / id;
    test_support::write_file(path, "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + exec + "\n");
    return path.string();
  };
  // Neither entry file name matches a program. The first Exec hides its program behind an env
  // assignment and a field code. The second runs a Flatpak whose app id is the program's name
  // here.
  command_fixture::seed(
      json::array(),
      {{"persistentApps",
        json::array({{{"name", "Keeper App"}, {"path", entry("keep.desktop", "env A=1 " + (bin / "keeper-link").string() + " %f")}},
                     {{"name", "Flat"}, {"path", entry("flat.desktop", "flatpak run --branch=stable org.example.Flat %U")}}})}});

  auto env = testkit::current_environment();
  auto keeper = testkit::Child::start({(bin / "keeper-link").string(), "60"}, env);
  auto flat = testkit::Child::start({(bin / "org.example.Flat").string(), "60"}, env);
  auto victim = testkit::Child::start({(bin / "victim").string(), "60"}, env);
  // Each child pointer must be non-null before it is used below.
  ASSERT_TRUE(keeper && flat && victim);
  RealProcesses real;
  for (auto* c : {keeper.get(), flat.get(), victim.get()}) real.add(*c);
  // This confirms that the listing names the process by the link's target, which the keep entry
  // never mentions directly.
  ASSERT_EQ(real.listing->at(0).executable, "keeper");

  // The preview goes through the real services object, whose end_processes is the real one.
  EXPECT_EQ(launch::get_apps_that_would_close(real), (json{{"apps", {"victim"}}, {"available", true}}));
  launch::close_all_apps(*app, real);
  // A value from wait_exit means the victim process ended within ten seconds.
  EXPECT_TRUE(victim->wait_exit(std::chrono::seconds(10)).has_value()) << "the other application was not closed";
  EXPECT_TRUE(keeper->running());
  EXPECT_TRUE(flat->running());
}

// What the desktop ties to a keep-open entry spares a process whose own
// name is none of the entry's: its windows' class, the entry it was started
// from and the program the entry runs. The preview and the closing agree.
TEST_F(Eject, KeepOpenEntriesSpareWhatTheDesktopTiesToThem) {
  namespace fs = std::filesystem;
  test_support::TempDir tmp;
  // bin holds programs and the links to them, applications holds the entries, and links holds a
  // symlink to one entry.
  const fs::path bin = tmp.path() / "bin", apps_dir = tmp.path() / "applications", links = tmp.path() / "links";
  for (const auto& d : {bin, apps_dir, links}) fs::create_directories(d);
  // The scripts only need to exist and be executable so that PATH lookup and link resolution find
  // them. None of them is run.
  for (const char* name : {"real-thing", "plain-real", "victim"}) {
    write_program(bin / name, "#!/bin/sh\n");
  }
  // The exec.desktop entry names thing-on-path. Only resolving that link to real-thing ties it to
  // the process whose exe path is real-thing.
  fs::create_symlink(bin / "real-thing", bin / "thing-on-path");
  fs::create_symlink(bin / "plain-real", bin / "plain-link");
  fs::create_symlink(bin / "victim", bin / "victim-link");
  auto entry = [&](const std::string& id, const std::string& body) {
    test_support::write_file(apps_dir / id, "[Desktop Entry]\nType=Application\nName=" + id + "\n" + body);
    return (apps_dir / id).string();
  };
  // The wm-launcher Exec points nowhere, so only the StartupWMClass value can tie a process to
  // this entry.
  const std::string wm = entry("wm.desktop", "Exec=/nowhere/wm-launcher\nStartupWMClass=WmThing\n");
  // Its Exec points nowhere too, so only the id taken from the file name, org.example.IdApp, can
  // match a window class.
  const std::string id_app = entry("org.example.IdApp.desktop", "Exec=/nowhere/id-launcher\n");
  const std::string launched = entry("launched.desktop", "Exec=/nowhere/start-thing\n");
  const std::string by_exec = entry("exec.desktop", "Exec=env A=1 thing-on-path --flag %U\n");
  // The keep-open list stores the path of this link. A process started from either the link or the
  // real file must be spared.
  fs::create_symlink(launched, links / "launched.desktop");
  // The stored path never exists, so only the names kept with it can spare anything.
  const std::string gone = (apps_dir / "gone.desktop").string();  // never there
  // The guard restores the environment and working folder changed by the two lines that follow.
  testkit::ProcessStateGuard restore;  // the environment and the working folder
  // bin comes first on PATH, so the bare "thing-on-path" in an Exec line resolves there.
  testkit::EnvVar path("PATH", bin.string() + ":/usr/bin:/bin");
  // A relative path is not looked up from the working folder.
  fs::current_path(tmp.path());
  // Entry E is a program link rather than a desktop file. Entry F is a relative path that exists
  // from the new working folder but must not be resolved from it.
  command_fixture::seed(json::array(), {{"persistentApps", json::array({
                                                             {{"name", "A"}, {"path", wm}},
                                                             {{"name", "B"}, {"path", id_app}},
                                                             {{"name", "C"}, {"path", (links / "launched.desktop").string()}},
                                                             {{"name", "D"}, {"path", by_exec}},
                                                             {{"name", "E"}, {"path", (bin / "plain-link").string()}},
                                                             {{"name", "gone-app"}, {"path", gone}},
                                                             {{"name", "F"}, {"path", "bin/victim-link"}},
                                                         })}});

  // executable is the listed name, exe_path is what the process runs, classes are the window
  // instance and class, and launched_from lists the desktop files it was started from.
  struct Case {
    const char* executable;
    std::string exe_path;
    std::vector<std::string> classes, launched_from;
    bool spared;
  };
  const std::string victim = (bin / "victim").string();
  // The entries at and after "victim" must stay unspared. Among them, "near" tries prefix, suffix
  // and ".bak" look-alikes of real ties, and "no-ties" has no exe path.
  const Case cases[] = {
      {"wm-app", "/x/wm-app", {"wm-app", "WMTHING"}, {}, true},            // StartupWMClass, any case
      {"wm-inst", "/x/wm-inst", {"wmthing", "Other"}, {}, true},           // ... as the instance too
      {"id-app", "/x/id-app", {"org.example.idapp", "Id"}, {}, true},      // the desktop-file id
      {"real-program", "/x/real-program", {"rp", "Rp"}, {launched}, true}, // started from the entry
      {"via-link", "/x/via-link", {}, {(links / "launched.desktop").string()}, true},
      {"renamed", (bin / "real-thing").string(), {}, {}, true},            // its Exec program, on PATH, through a link
      {"also-renamed", (bin / "plain-real").string(), {}, {}, true},       // a plain program through a link
      {"gone-app", "/x/gone-app", {}, {}, true},                           // the stored name outlives the file
      {"gone-class", "/x/gone-class", {"gone", "Gone"}, {}, true},         // and so does the id
      {"gone-started", "/x/gone-started", {}, {gone}, true},
      {"victim", victim, {"victim", "Victim"}, {apps_dir.string() + "/other.desktop"}, false},
      {"relative", victim, {}, {}, false},  // the relative "bin/victim-link" names no program
      {"near", "/x/near", {"wmthing2", "idapp"}, {launched + ".bak"}, false},
      {"no-ties", "", {}, {}, false},
  };
  // Pids count up from 100 with start time 1000 plus the pid, so the fake's start-time check
  // holds.
  std::vector<OpenApp> listing;
  std::uint32_t pid = 100;
  for (const auto& c : cases)
    listing.push_back(OpenApp{c.executable, pid, 1000 + pid, c.exe_path, c.classes, c.launched_from, {}}), ++pid;
  services.listing = listing;

  // The spared set is built once and then asked about each listing entry. The preview and the
  // close below build their own sets from the same store, so this also checks that the three
  // agree.
  auto spared = launch::spared_processes(services);
  json expected_apps = json::array();
  Pids expected_ended;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(spared.spares(listing[i]), cases[i].spared) << cases[i].executable;
    if (!cases[i].spared) expected_ended.push_back(listing[i].pid);
  }
  // Unspared names are shown sorted by their lower-cased bytes.
  EXPECT_EQ(preview(), (json{{"apps", {"near", "no-ties", "relative", "victim"}}, {"available", true}}));
  close();
  // Pids 110 to 113 (the last four cases) are ended in listing order in one call.
  EXPECT_EQ(services.ended, (std::vector<Pids>{expected_ended}));
}

// A pipe can be stored as a keep-open path. It is never opened (it would
// wait for a writer): it protects by its file name alone.
TEST_F(Eject, AKeptPipeIsNeverOpened) {
  namespace fs = std::filesystem;
  // Both keep-open paths are FIFOs. Opening either for reading would block until some writer
  // appears.
  test_support::TempDir tmp;
  const fs::path entry = tmp.path() / "pipe.desktop", program = tmp.path() / "pipe-program";
  for (const auto& p : {entry, program}) ASSERT_EQ(::mkfifo(p.c_str(), 0700), 0);
  command_fixture::seed(json::array(), {{"persistentApps", json::array({{{"name", "P"}, {"path", entry.string()}},
                                                                        {{"name", "Q"}, {"path", program.string()}}})}});
  // Pids 1 and 2 are spared by the file names of the stored paths. Pid 3 carries the entry's id as
  // its window class but stays unspared, because the pipe is never read as a desktop entry.
  services.listing = apps({{1, "pipe.desktop"}, {2, "pipe-program"}, {3, "pipe"}, {4, "victim"}});
  services.listing->at(2).window_classes = {"pipe"};  // the entry's id, were it one

  // The preview runs on its own thread so that a blocking open shows up as a timeout instead of a
  // hung test.
  auto preview = std::async(std::launch::async, [&] { return launch::get_apps_that_would_close(services); });
  if (preview.wait_for(10s) != std::future_status::ready) {
    // Let the reader go, so that the failure is reported rather than hung.
    for (const auto& p : {entry, program}) ::close(::open(p.c_str(), O_WRONLY | O_NONBLOCK));
    // A future from std::async waits for its task when destroyed, so the pipes must be released
    // before this return or the test would still hang.
    FAIL() << "the keep-open list waited on a pipe";
  }
  // The two pipe paths protect only their own file names, so "pipe" and "victim" remain in the
  // preview.
  EXPECT_EQ(preview.get(), (json{{"apps", {"pipe", "victim"}}, {"available", true}}));
}

// A kept program file often runs under another name: an AppImage's program
// out of its mount, a script as its interpreter, a launcher as the program
// it execs. Each is tied to the one file kept; the same shape not kept is
// not, even when this program started it too.
TEST_F(Eject, KeptProgramFilesSpareWhatRunsAsThem) {
  namespace fs = std::filesystem;
  // Apps holds the image-like scripts, links a link to one of them, and bin the payload and the
  // scripts.
  test_support::TempDir tmp;
  const fs::path bin = tmp.path() / "bin", images = tmp.path() / "Apps", links = tmp.path() / "links";
  for (const auto& d : {bin, images, links}) fs::create_directories(d);
  // Each shape ends up running this one copy of sleep, so the listed name alone cannot tell kept
  // processes from unkept ones.
  fs::copy_file("/bin/sleep", bin / "payload");
  const std::string payload = (bin / "payload").string();
  // As an AppImage's runtime does: APPIMAGE names the image, and a program
  // of its own runs.
  for (const char* name : {"MyTool.AppImage", "Other.AppImage"})
    write_program(images / name, "#!/bin/sh\nAPPIMAGE=\"$(readlink -f \"$0\")\" exec '" + payload + "' 60\n");
  // The kept path is this link, while APPIMAGE in the payload's environment holds the resolved
  // image path.
  fs::create_symlink(images / "MyTool.AppImage", links / "tool-link");
  // The interpreter stays; the first name is longer than the kernel keeps.
  for (const char* name : {"jotter-with-a-long-name", "other-script"})
    write_program(bin / name, "#!/bin/sh\n'" + payload + "' 60\nexit 0\n");
  // The launchers are started by the platform rather than as test children, so each writes its
  // pid, which stays the same across its exec.
  std::map<std::string, fs::path> pid_files;
  // Each launcher writes its shell's pid and then execs the payload, so that pid ends up running
  // the payload under the launcher's start.
  for (const char* name : {"kept-launcher.sh", "other-launcher.sh"}) {
    pid_files[name] = tmp.path() / (std::string(name) + ".pid");
    write_program(bin / name, "#!/bin/sh\necho $$ > '" + pid_files[name].string() + "'\nexec '" + payload + "' 60\n");
  }
  // Only tool-link, the long-named script and kept-launcher.sh are kept. Their look-alikes run the
  // same way but are not kept.
  command_fixture::seed(json::array(), {{"persistentApps", json::array({
                                                             {{"name", "My Tool"}, {"path", (links / "tool-link").string()}},
                                                             {{"name", "Jotter"}, {"path", (bin / "jotter-with-a-long-name").string()}},
                                                             {{"name", "Launcher"}, {"path", (bin / "kept-launcher.sh").string()}},
                                                         })}});

  // Restores the working folder that the fs::current_path call below changes.
  testkit::ProcessStateGuard restore;  // the working folder
  const auto env = testkit::current_environment();
  // Both images run the same payload and differ only in the image that APPIMAGE names.
  auto my_tool = testkit::Child::start({(images / "MyTool.AppImage").string()}, env);
  auto other_tool = testkit::Child::start({(images / "Other.AppImage").string()}, env);
  // The next child is started by a relative path from bin, so its script path only resolves
  // against that process's own working folder.
  fs::current_path(bin);
  auto jotter = testkit::Child::start({"./jotter-with-a-long-name"}, env);
  auto other_script = testkit::Child::start({(bin / "other-script").string()}, env);
  // tail has the kept script open as a file without running it, so it must not be tied to the
  // script.
  auto editor = testkit::Child::start({"tail", "-f", (bin / "jotter-with-a-long-name").string()}, env);
  ASSERT_TRUE(my_tool && other_tool && jotter && other_script && editor);
  std::vector<pid_t> started;
  // Killer kills the processes started by start_application on any exit from the test, a failed
  // ASSERT included, since no Child object owns them.
  struct Killer {
    std::vector<pid_t>& pids;
    ~Killer() {
      for (pid_t p : pids) ::kill(p, SIGKILL);
    }
  } killer{started};
  for (const char* name : {"kept-launcher.sh", "other-launcher.sh"}) {
    // start_application returns nullopt when the start worked.
    ASSERT_EQ(platform::start_application((bin / name).string()), std::nullopt) << name;
    // The shell creates the pid file before writing to it, so an empty file means the pid is not
    // there yet.
    ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(pid_files[name]) && fs::file_size(pid_files[name]) > 0; }));
    started.push_back(std::stoi(test_support::read_file(pid_files[name])));
  }

  // canonical follows /bin/sh to the real shell binary, whose file name is what a running script's
  // exe shows.
  const std::string shell = fs::canonical("/bin/sh").filename().string();
  const struct {
    const char* name;
    pid_t pid;
    std::string executable;  // once it runs what it stays as
    bool spared;
  } cases[] = {
      {"an AppImage kept through a link", my_tool->pid(), "payload", true},
      {"another AppImage", other_tool->pid(), "payload", false},
      {"a script kept, started by a relative path", jotter->pid(), shell, true},
      {"another script", other_script->pid(), shell, false},
      {"a launcher kept, started by us", started[0], "payload", true},
      {"another launcher started by us", started[1], "payload", false},
      {"an editor of the kept script", editor->pid(), "tail", false},
  };
  // Built once from the stored keep-open list, then asked about processes described by the real
  // platform.
  const auto spared = launch::spared_processes(services);
  for (const auto& c : cases) {
    std::optional<platform::WindowOwner> owner;
    // Each process is polled until it runs what it stays as. Before their exec, launchers and
    // images still show the shell.
    ASSERT_TRUE(test_support::wait_until([&] {
      owner = platform::describe_process(static_cast<std::uint32_t>(c.pid));
      return owner && owner->executable == c.executable;
    })) << c.name;
    // Window classes are left empty, so only the exe path, launched-from entries and program files
    // can decide.
    OpenApp open{owner->executable, owner->pid,           owner->start_time, owner->exe_path,
                 {},                owner->launched_from, owner->program_files};
    // On failure, the program files found for the process are printed.
    EXPECT_EQ(spared.spares(open), c.spared) << c.name << ": " << json(owner->program_files).dump();
  }
}

}  // namespace

namespace {

// Small X programs under a window manager, each with a window and each run
// under a name of its own that no keep-open entry names.
class KeepOpenOnXvfb : public test_support::ShellTest {
 protected:
  // Tests are skipped when Xvfb or openbox is missing. Otherwise an X server with a window manager
  // is started under a home inside tmp, and DISPLAY is pointed at it for the rest of the test.
  void SetUp() override {
    test_support::ShellTest::SetUp();
    if (!testkit::have_program("openbox") || !testkit::have_program("Xvfb"))
      GTEST_SKIP() << "Xvfb or openbox is not installed";
    std::string error;
    server = testkit::XServer::start(tmp.path() / "home", true, error);
    ASSERT_TRUE(server) << error;
    display.emplace("DISPLAY", server->display());
  }
  // Processes started by a disk load are killed first, then the children go. DISPLAY is restored
  // before its server is stopped, and the base teardown runs last.
  void TearDown() override {
    for (pid_t pid : launched_pids) ::kill(pid, SIGKILL);
    clients.clear();
    display.reset();
    server.reset();
    test_support::ShellTest::TearDown();
  }

  // A folder of copies of the test client, each under a name of its own.
  std::filesystem::path client_copies(std::initializer_list<const char*> names) {
    // Each copy of the X test client takes its file name as the executable name that the window
    // listing shows.
    const auto bin = tmp.path() / "bin";
    std::filesystem::create_directories(bin);
    for (const char* name : names) std::filesystem::copy_file(TOBBIN_X11_CLIENT_PATH, bin / name);
    return bin;
  }

  test_support::TempDir tmp;
  std::unique_ptr<testkit::XServer> server;
  // Both are emplaced when the fixture is built, before SetUp, and are destroyed with the fixture
  // after TearDown.
  std::optional<testkit::EnvVar> wayland{std::in_place, "WAYLAND_DISPLAY", std::nullopt};
  std::optional<testkit::EnvVar> session{std::in_place, "XDG_SESSION_TYPE", std::nullopt};
  std::optional<testkit::EnvVar> display;
  std::vector<std::unique_ptr<testkit::Child>> clients;
  std::vector<pid_t> launched_pids;  // started by a load, not by the test
};

// Names come from the real listing. An unreadable listing gives an empty set, which no wait below
// accepts.
std::set<std::string> listed_names(launch::Services& services) {
  std::set<std::string> out;
  if (auto listing = services.list_open_apps())
    for (const auto& a : *listing) out.insert(a.executable);
  return out;
}

TEST_F(KeepOpenOnXvfb, EjectClosesOnlyWhatNoKeepOpenEntryTiesTo) {
  namespace fs = std::filesystem;
  // None of these program names appears in any keep-open entry's name.
  const fs::path bin = client_copies({"real-program", "wm-app", "id-app", "plain-app", "gone-app", "victim"});
  const fs::path apps_dir = tmp.path() / "applications";
  fs::create_directories(apps_dir);
  // A launcher script that runs a program of another name.
  const fs::path pid_file = tmp.path() / "launched.pid";
  // The launcher records its pid and then execs real-program with its own window names.
  // real-program is tied to its keep-open entry only by having been started from launcher.desktop.
  write_program(bin / "start-thing", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec '" +
                                                     (bin / "real-program").string() +
                                                     "' classed real-program Unrelated\n");
  auto entry = [&](const std::string& id, const std::string& name, const std::string& body) {
    test_support::write_file(apps_dir / id, "[Desktop Entry]\nType=Application\nName=" + name + "\n" + body);
    return (apps_dir / id).string();
  };
  const std::string launcher = entry("launcher.desktop", "Launched Thing", "Exec=" + (bin / "start-thing").string() + "\n");
  const std::string wm = entry("wm.desktop", "Window Class Thing", "Exec=/nowhere/wm\nStartupWMClass=WmThing\n");
  const std::string id_app = entry("org.example.IdApp.desktop", "Id Thing", "Exec=/nowhere/id\n");
  const std::string gone = entry("gone.desktop", "Gone Thing", "Exec=/nowhere/gone\n");
  // The entry file is deleted, so only its stored name "gone-app" and its id "gone" can still
  // spare anything.
  fs::remove(gone);

  // The disk's only app is the launcher entry, which loading the disk starts. The keep-open list
  // holds all five entries.
  command_fixture::seed(
      json::array({command_fixture::disk(
          "d", "Work", json{{"apps", json::array({json{{"name", "Launched Thing"}, {"path", launcher}}})}, {"order", {"apps"}}})}),
      {{"persistentApps", json::array({{{"name", "Launched Thing"}, {"path", launcher}},
                                       {{"name", "Window Class Thing"}, {"path", wm}},
                                       {{"name", "Id Thing"}, {"path", id_app}},
                                       {{"name", "Plain Thing"}, {"path", (bin / "plain-app").string()}},
                                       {{"name", "gone-app"}, {"path", gone}}})}});

  auto& services = launch::system_services();
  // Loading the disk starts start-thing through the launcher entry, which is how real-program gets
  // its launched-from tie.
  EXPECT_EQ(launch::launch_disk(*app, "d", services), (json{{"success", true}}));
  // Each client is given an instance and class to show. Only wm-app's class and id-app's instance
  // tie to an entry.
  const struct {
    const char* program;
    const char* instance;
    const char* window_class;
  } started[] = {{"wm-app", "wm-app", "WmThing"},
                 {"id-app", "org.example.IdApp", "Org.example.IdApp"},
                 {"plain-app", "plain-app", "Plain-app"},
                 {"gone-app", "gone-app", "Gone-app"},
                 {"victim", "victim", "Victim"}};
  for (const auto& s : started) {
    clients.push_back(testkit::Child::start({(bin / s.program).string(), "classed", s.instance, s.window_class},
                                            testkit::current_environment()));
    ASSERT_TRUE(clients.back()) << s.program;
    // A client prints "ready" once its window is up. Its transcript is shown if it never does.
    ASSERT_TRUE(clients.back()->wait_out_line([](const std::string& l) { return l == "ready"; }, 20s))
        << clients.back()->transcript();
  }
  const std::set<std::string> kept{"gone-app", "id-app", "plain-app", "real-program", "wm-app"};
  std::set<std::string> all = kept;
  all.insert("victim");
  // All six windows must be managed before the preview, or an unlisted program would be missed.
  ASSERT_TRUE(test_support::wait_until([&] { return listed_names(services) == all; }))
      << "the windows were not all managed";
  // real-program is not a test child, so TearDown kills it through this pid.
  launched_pids.push_back(std::stoi(test_support::read_file(pid_file)));

  EXPECT_EQ(launch::get_apps_that_would_close(services), (json{{"apps", {"victim"}}, {"available", true}}));
  launch::close_all_apps(*app, services);
  // clients.back() is the victim, the last one started.
  EXPECT_TRUE(clients.back()->wait_exit(10s).has_value()) << "the application not kept open was not closed";
  EXPECT_EQ(listed_names(services), kept);
  // The loop stops before the last client, checking only the kept clients, which must still run.
  for (std::size_t i = 0; i + 1 < clients.size(); ++i) EXPECT_TRUE(clients[i]->running()) << started[i].program;
}

// As a user ejects: kept program files of every shape under a window
// manager, and one more program opened while the list is shown. Only the
// confirmed names close.
TEST_F(KeepOpenOnXvfb, EjectClosesOnlyTheConfirmedNamesAndSparesKeptProgramFiles) {
  namespace fs = std::filesystem;
  // Each name is a copy of the X client, and those copies are what the kept files end up running.
  const fs::path bin = client_copies({"inner-app", "jot-interp", "tool-real", "other-real", "victim", "late"});
  const fs::path images = tmp.path() / "Apps";
  fs::create_directories(images);
  // Builds a shell command that runs a client copy with its own name as instance and class,
  // discarding its output.
  auto client = [&](const char* name) {
    return "'" + (bin / name).string() + "' classed " + name + " " + name + " >/dev/null";
  };
  // The image exports APPIMAGE and then becomes inner-app, a program of another name.
  write_program(images / "MyTool.AppImage",
         "#!/bin/sh\nexport APPIMAGE=\"$(readlink -f \"$0\")\"\nexec " + client("inner-app") + "\n");
  // Running jotter runs jot-interp with the script's path, so the listed process is the
  // interpreter copy.
  write_program(bin / "jotter", "#!" + (bin / "jot-interp").string() + "\n");
  std::vector<fs::path> pid_files;
  // Both launchers record their pid and exec a client. Only tool-real.sh is kept, while both are
  // on the disk.
  for (const char* name : {"tool-real", "other-real"}) {
    pid_files.push_back(tmp.path() / (std::string(name) + ".pid"));
    write_program(bin / (std::string(name) + ".sh"),
           "#!/bin/sh\necho $$ > '" + pid_files.back().string() + "'\nexec " + client(name) + "\n");
  }
  auto app_item = [&](const char* name, const fs::path& path) { return json{{"name", name}, {"path", path.string()}}; };
  // Loading the disk starts both launchers. The keep-open list holds the image, the jotter script
  // and only the tool-real launcher.
  command_fixture::seed(
      json::array({command_fixture::disk("d", "Work",
                                         json{{"apps", json::array({app_item("Tool", bin / "tool-real.sh"),
                                                                    app_item("Other", bin / "other-real.sh")})},
                                              {"order", {"apps"}}})}),
      {{"persistentApps", json::array({app_item("My Tool", images / "MyTool.AppImage"),
                                       app_item("Jotter", bin / "jotter"), app_item("Tool", bin / "tool-real.sh")})}});

  auto& services = launch::system_services();
  EXPECT_EQ(launch::launch_disk(*app, "d", services), (json{{"success", true}}));
  // The pids are kept so TearDown can kill these platform-started processes.
  for (const auto& f : pid_files) {
    ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(f) && fs::file_size(f) > 0; })) << f;
    launched_pids.push_back(std::stoi(test_support::read_file(f)));
  }
  const auto env = testkit::current_environment();
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{(images / "MyTool.AppImage").string()},
        {(bin / "jotter").string(), "classed", "jotter", "Jotter"},
        {(bin / "victim").string(), "classed", "victim", "Victim"}}) {
    clients.push_back(testkit::Child::start(argv, env));
    ASSERT_TRUE(clients.back()) << argv[0];
  }
  const std::set<std::string> kept{"inner-app", "jot-interp", "tool-real"};
  std::set<std::string> all = kept;
  all.insert({"other-real", "victim"});
  ASSERT_TRUE(test_support::wait_until([&] { return listed_names(services) == all; }))
      << "the windows were not all managed";

  // The names shown to the user are kept, to be passed back unchanged as the confirmed list.
  const json preview = launch::get_apps_that_would_close(services);
  ASSERT_EQ(preview, (json{{"apps", {"other-real", "victim"}}, {"available", true}}));
  // Opened while the dialog is up.
  clients.push_back(testkit::Child::start({(bin / "late").string(), "classed", "late", "Late"}, env));
  // "late" is listed before the close, so only the confirmed list can keep it open.
  ASSERT_TRUE(clients.back());
  all.insert("late");
  ASSERT_TRUE(test_support::wait_until([&] { return listed_names(services) == all; }));

  // Passing the shown names makes "late", though unspared, stay open.
  launch::close_all_apps(*app, services, preview["apps"].get<std::vector<std::string>>());
  // clients[2] is the victim client, the last of the first three started.
  EXPECT_TRUE(clients[2]->wait_exit(10s).has_value()) << "the confirmed victim was not closed";
  std::set<std::string> left = kept;
  left.insert("late");
  // other-real must also be gone from the listing, since it was confirmed and its launcher is not
  // kept.
  EXPECT_TRUE(test_support::wait_until([&] { return listed_names(services) == left; }))
      << "still listed: " << json(listed_names(services)).dump();
  EXPECT_TRUE(clients.back()->running()) << "the program opened after the list was closed";
  EXPECT_TRUE(clients[0]->running() && clients[1]->running());
  // Signal 0 only checks that the tool-real process, which TearDown kills later, still exists.
  EXPECT_EQ(::kill(launched_pids[0], 0), 0) << "the kept launcher's program was closed";
}

}  // namespace
