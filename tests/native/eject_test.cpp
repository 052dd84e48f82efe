// Which applications an eject closes, against a fake outside world and
// against real processes.
#include <utility>

#include "command_fixture.hpp"
#include "launch/launch.hpp"
#include "platform/window_owners.hpp"
#include "testkit.hpp"

namespace {

using json = nlohmann::json;
using launch::OpenApp;
using Names = std::set<std::string>;
using Pids = std::vector<std::uint32_t>;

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
  void pause(std::chrono::milliseconds) override {}
  std::optional<std::vector<OpenApp>> list_open_apps() override { return listing; }
  void end_processes(const std::vector<OpenApp>& apps) override {
    Pids pids;
    for (const auto& a : apps) {
      pids.push_back(a.pid);
      EXPECT_EQ(a.start_time, 1000 + a.pid) << "the listed process, as listed";
    }
    ended.push_back(pids);
  }
  std::optional<std::string> own_executable_name() override { return own; }

  std::optional<std::vector<OpenApp>> listing = std::vector<OpenApp>{};
  std::optional<std::string> own = std::string("tobbin");
  std::vector<Pids> ended;  // one entry per call
};

std::vector<OpenApp> apps(std::initializer_list<std::pair<std::uint32_t, const char*>> list) {
  std::vector<OpenApp> out;
  for (auto& [pid, name] : list) out.push_back(OpenApp{name, pid, 1000 + pid});
  return out;
}

class Eject : public test_support::ShellTest {
 protected:
  json preview() { return launch::get_apps_that_would_close(services); }
  json close() { return launch::close_all_apps(*app, services); }
  int tray_refreshes() {
    int n = 0;
    for (const auto& h : app->hook_calls()) n += h == "refresh_tray_menu";
    return n;
  }
  void seed_current_disk() {
    command_fixture::seed(json::array({command_fixture::disk("d1", "Work")}), {{"currentDiskId", "d1"}});
  }
  json current_disk() { return test_support::read_store_json().at("currentDiskId"); }

  EjectServices services;
};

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
  for (const auto& c : cases) {
    std::vector<std::pair<std::uint32_t, std::string>> got;
    for (const auto& a : launch::parse_window_owner_lines(c.text)) got.emplace_back(a.pid, a.executable);
    EXPECT_EQ(got, c.expected) << json(c.text).dump();
  }
}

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

TEST_F(Eject, ProtectedSetHoldsSystemNamesOwnNameAndKeepOpenApps) {
  EXPECT_EQ(launch::SYSTEM_PROCESS_NAMES,
            (std::vector<std::string>{"system", "smss.exe", "csrss.exe", "wininit.exe", "winlogon.exe",
                                      "services.exe", "lsass.exe", "svchost.exe", "dwm.exe", "explorer.exe",
                                      "taskmgr.exe", "conhost.exe", "cmd.exe", "powershell.exe", "wsl.exe",
                                      "node.exe", "taskkill.exe", "tasklist.exe", "tobbin.exe",
                                      "msedgewebview2.exe"}));

  command_fixture::seed(json::array(),
                        {{"persistentApps",
                          json::array({{{"name", "Visual Studio Code"}, {"path", "/opt/VS Code/Code.exe"}},
                                       {{"executableName", "  Slack  "}},
                                       {{"path", "/opt/Editor/"}},
                                       {{"path", "/opt/tools/.."}, {"name", 5}, {"executableName", nullptr}},
                                       {{"path", "/"}},
                                       "Mail.exe",
                                       7})}});
  services.own = std::string("Tobbin-\xC3\x84\xFF");
  Names names = launch::protected_process_names(services);

  for (const auto& n : launch::SYSTEM_PROCESS_NAMES) EXPECT_TRUE(names.count(n)) << n;
  for (const char* n : {"xorg", "xvfb", "openbox", "gnome-shell", "dbus-daemon", "webkitwebprocess",
                        "webkitnetworkprocess", "visual studio code", "visual studio code.exe", "code.exe",
                        "slack", "slack.exe", "editor", "editor.exe",
                        // the own name: lower-cased whole, decoded lossily, no ".exe" form
                        "tobbin-\xC3\xA4\xEF\xBF\xBD"})
    EXPECT_TRUE(names.count(n)) << n;
  for (const char* n : {"code", "tobbin-\xC3\xA4\xEF\xBF\xBD.exe", "..", "...exe", "5", "mail.exe", "7", "",
                        ".exe", "/", "tools", "system.exe"})
    EXPECT_FALSE(names.count(n)) << n;

  services.own.reset();
  command_fixture::seed(json::array());
  Names bare = launch::protected_process_names(services);
  EXPECT_EQ(bare.size(), names.size() - 8);  // the seven keep-open forms and the own name gone
}

TEST_F(Eject, SameNameListedOnceButEveryProcessClosedInListingOrder) {
  services.listing = apps({{120, "Code.exe"}, {300, "code.exe"}, {900, "Code.exe"}, {4500, "Code.exe"},
                           {120, "Other.exe"}, {7, "explorer.exe"}, {7, "Victim.exe"}});
  EXPECT_EQ(preview(), (json{{"apps", {"Code.exe", "Other.exe", "Victim.exe"}}, {"available", true}}));

  seed_current_disk();
  EXPECT_EQ(close(), (json{{"success", true}}));
  // A pid is handled once, by its first line, even when that line is spared;
  // all are ended in one call.
  EXPECT_EQ(services.ended, (std::vector<Pids>{{120, 300, 900, 4500}}));
  EXPECT_EQ(current_disk(), nullptr);
  EXPECT_EQ(tray_refreshes(), 1);
}

TEST_F(Eject, FirstSpellingWinsAndNamesSortByLowerCasedBytes) {
  services.listing = apps({{1, "zoom.exe"}, {2, "Code.exe"}, {3, "\xC3\x84rger"}, {4, "_tool.exe"},
                           {5, "7zFM.exe"}, {6, "ZOOM.exe"}, {7, "Zed"}});
  EXPECT_EQ(preview()["apps"], json({"7zFM.exe", "_tool.exe", "Code.exe", "Zed", "zoom.exe", "\xC3\x84rger"}));
}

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

TEST_F(Eject, NoOpenApplicationClosesNothingButClearsTheDisk) {
  EXPECT_EQ(preview(), (json{{"apps", json::array()}, {"available", true}}));
  seed_current_disk();
  EXPECT_EQ(close(), (json{{"success", true}}));
  EXPECT_TRUE(services.ended.empty());
  EXPECT_EQ(current_disk(), nullptr);
  EXPECT_EQ(tray_refreshes(), 1);
}

TEST_F(Eject, UnavailableListingClosesNothingButClearsTheDisk) {
  services.listing.reset();
  EXPECT_EQ(preview(), (json{{"apps", json::array()},
                             {"available", false},
                             {"error", "Could not read open applications"}}));
  seed_current_disk();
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
  void add(const testkit::Child& child) {
    pid_t pid = child.pid();
    // Once the child runs its program, not this one it was forked from.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    std::filesystem::path exe;
    EXPECT_TRUE(test_support::wait_until([&] {
      std::error_code ec;
      exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      return !ec && exe != self;
    }));
    listing->push_back(OpenApp{exe.filename().string(), static_cast<std::uint32_t>(pid), start_time_of(pid)});
  }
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
  test_support::TempDir tmp;
  auto bin = tmp.path() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(tmp.path() / "applications");
  for (const char* name : {"keeper", "org.example.Flat", "victim"})
    std::filesystem::copy_file("/bin/sleep", bin / name);
  std::filesystem::create_symlink(bin / "keeper", bin / "keeper-link");
  auto entry = [&](const std::string& id, const std::string& exec) {
    auto path = tmp.path() / "applications" / id;
    test_support::write_file(path, "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + exec + "\n");
    return path.string();
  };
  command_fixture::seed(
      json::array(),
      {{"persistentApps",
        json::array({{{"name", "Keeper App"}, {"path", entry("keep.desktop", "env A=1 " + (bin / "keeper-link").string() + " %f")}},
                     {{"name", "Flat"}, {"path", entry("flat.desktop", "flatpak run --branch=stable org.example.Flat %U")}}})}});

  auto env = testkit::current_environment();
  auto keeper = testkit::Child::start({(bin / "keeper-link").string(), "60"}, env);
  auto flat = testkit::Child::start({(bin / "org.example.Flat").string(), "60"}, env);
  auto victim = testkit::Child::start({(bin / "victim").string(), "60"}, env);
  ASSERT_TRUE(keeper && flat && victim);
  RealProcesses real;
  for (auto* c : {keeper.get(), flat.get(), victim.get()}) real.add(*c);
  ASSERT_EQ(real.listing->at(0).executable, "keeper");

  EXPECT_EQ(launch::get_apps_that_would_close(real), (json{{"apps", {"victim"}}, {"available", true}}));
  launch::close_all_apps(*app, real);
  EXPECT_TRUE(victim->wait_exit(std::chrono::seconds(10)).has_value()) << "the other application was not closed";
  EXPECT_TRUE(keeper->running());
  EXPECT_TRUE(flat->running());
}

}  // namespace
