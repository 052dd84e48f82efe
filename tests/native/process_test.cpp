#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

#include <glib.h>

#include "apps/apps.hpp"
#include "launch/launch.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"
#include "testkit.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(RunProcess, ChildrenStartWithoutWhatTheProgramSetForItselfButWithWhatItWasGiven) {
  const char* own = "TOBBIN_TEST_OWN_CHOICE";
  const char* given = "TOBBIN_TEST_GIVEN_CHOICE";
  ::unsetenv(own);
  ::setenv(given, "user", 1);
  platform::set_own_environment(own, "1");
  platform::set_own_environment(given, "1");
  EXPECT_STREQ(std::getenv(own), "1");
  EXPECT_STREQ(std::getenv(given), "user") << "a choice made in the environment stands";

  auto o = launch::run_process("/usr/bin/env", {}, 10s);
  ASSERT_TRUE(o.success) << o.text;
  EXPECT_EQ(o.text.find(std::string(own) + "="), std::string::npos) << o.text;
  EXPECT_NE(o.text.find(std::string(given) + "=user\n"), std::string::npos) << o.text;
  EXPECT_NE(o.text.find("PATH="), std::string::npos) << "the rest of the environment goes along";
  ::unsetenv(own);
  ::unsetenv(given);
}

// The mark by which an eject knows a program started from a kept file:
// the path it was started from, found on PATH for a bare name, in place of
// one this program inherited.
TEST(RunProcess, ChildrenCarryThePathTheyWereStartedFrom) {
  testkit::EnvVar inherited(platform::kLaunchedProgramVariable, "/elsewhere/launcher");
  gchar* found = g_find_program_in_path("env");
  ASSERT_TRUE(found);
  const std::string env_on_path = found;
  g_free(found);
  for (const auto& [program, mark] : {std::pair<std::string, std::string>{"/usr/bin/env", "/usr/bin/env"},
                                      {"env", env_on_path}}) {
    auto o = launch::run_process(program, {}, 10s);
    ASSERT_TRUE(o.success) << o.text;
    const std::string line = std::string(platform::kLaunchedProgramVariable) + "=";
    EXPECT_NE(o.text.find(line + mark + "\n"), std::string::npos) << o.text;
    EXPECT_EQ(o.text.find(line), o.text.rfind(line)) << "once: " << o.text;
  }
}

TEST(RunProcess, OutcomesOfRealChildren) {
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    bool success;
    std::string text;
  } cases[] = {
      {"stdout kept exactly", "/bin/sh", {"-c", "printf 'one\\r\\ntwo  \\n\\n'"}, true, "one\r\ntwo  \n\n"},
      {"exit 1, nothing on stderr", "/bin/sh", {"-c", "echo out; exit 1"}, false, ""},
      {"stderr trimmed", "/bin/sh", {"-c", "printf '  \\tbad thing \\n' >&2; exit 3"}, false, "bad thing"},
      {"invalid UTF-8 replaced", "/bin/sh", {"-c", "printf 'a\\377b'"}, true, "a\xEF\xBF\xBD" "b"},
      {"empty argument kept", "/bin/sh", {"-c", "printf '%s|' \"$@\"", "sh", "", "a b"}, true, "|a b|"},
      {"bare name found on PATH", "sh", {"-c", "printf ok"}, true, "ok"},
      {"missing program", "/no/such/program", {}, false, "No such file or directory (os error 2)"},
      {"empty program", "", {}, false, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto o = launch::run_process(c.program, c.args, 10s);
    EXPECT_EQ(o.success, c.success) << c.name;
    EXPECT_EQ(o.text, c.text) << c.name;
    EXPECT_FALSE(o.timed_out) << c.name;
  }
}

TEST(RunProcess, DrainsLargeOutputOnBothPipes) {
  auto o = launch::run_process("/bin/sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' a; head -c 1048576 /dev/zero >&2"}, 20s);
  ASSERT_TRUE(o.success) << o.text;
  EXPECT_EQ(o.text.size(), 1048576u);
  EXPECT_EQ(o.text.find_first_not_of('a'), std::string::npos);
}

TEST(RunProcess, ChildPastItsLimitKeepsRunning) {
  TempDir dir;
  auto pid_file = dir.path() / "pid";
  auto start = std::chrono::steady_clock::now();
  auto o = launch::run_process("sh", {"-c", "echo $$ > '" + pid_file.string() + "'; exec sleep 30"}, 1s);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(o.success);
  EXPECT_TRUE(o.timed_out);
  EXPECT_EQ(o.text, "sh timed out");
  // Back at its limit, long before the child's own end.
  EXPECT_LT(took, 20s);
  // A loaded machine may start the shell late: its pid is there once written.
  std::string pid_text;
  ASSERT_TRUE(test_support::wait_until([&] {
    std::ifstream in(pid_file);
    return std::getline(in, pid_text) && !in.eof() && !pid_text.empty();
  })) << "the child never wrote its pid";
  pid_t pid = std::stoi(pid_text);
  EXPECT_TRUE(alive(pid));
  ::kill(pid, SIGKILL);
}

// A launcher that starts its program in the background and exits: the
// program still holds the output pipes, and writing to them after the wait
// has ended must not kill it.
TEST(RunProcess, OutputOfAProgramLeftRunningByItsLauncherStaysWritable) {
  TempDir dir;
  auto marker = dir.path() / "still-alive";
  auto o = launch::run_process(
      "sh", {"-c", "(sleep 2; echo late; echo late >&2; touch '" + marker.string() + "') & exit 0"}, 1s);
  EXPECT_TRUE(o.timed_out) << o.text;
  EXPECT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(marker); }, 10s))
      << "the program was killed by its first write after the wait";
}

TEST(RunProcess, ChildGetsNoTerminalInputAndItsOwnSession) {
  auto o = launch::run_process("/bin/sh", {"-c", "cat; ps -o sid= -p $$ | tr -d ' '"}, 10s);
  ASSERT_TRUE(o.success) << o.text;
  EXPECT_NE(std::stoi(o.text), ::getsid(0));
}

// A throw-away desktop handler that records its argv, one file per run and
// one argument per line, in folders kept for the life of the process.
struct HandlerDesktop {
  TempDir dir;
  std::filesystem::path logs;
  HandlerDesktop() {
    const auto& root = dir.path();
    auto apps = root / "data" / "applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(root / "config");
    logs = root / "runs";
    auto handler = root / "handler.sh";
    test_support::write_file(handler, "#!/bin/sh\nout=$(mktemp '" + logs.string() +
                                          "/run.XXXXXX.tmp')\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                                          "\"$out\"\nmv \"$out\" \"${out%.tmp}\"\n");
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    test_support::write_file(apps / "tobbin-test-handler.desktop",
                             "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + handler.string() +
                                 " %u\nMimeType=x-scheme-handler/https;text/plain;application/x-shellscript;\n");
    test_support::write_file(root / "config" / "mimeapps.list",
                             "[Default Applications]\nx-scheme-handler/https=tobbin-test-handler.desktop\n"
                             "text/plain=tobbin-test-handler.desktop\n"
                             "application/x-shellscript=tobbin-test-handler.desktop\n");
    // The MIME database comes from the system; handlers only from here.
    std::filesystem::create_directories(root / "system");
    std::filesystem::create_directory_symlink("/usr/share/mime", root / "system" / "mime");
  }
};

const HandlerDesktop& handler_desktop() {
  static const HandlerDesktop made;
  return made;
}

// GLib reads the data and config folders once per process, and GIO keeps the
// handler lists it found there. So before any case runs, GLib is made to read
// the handler's folders (the variables themselves are put back at once): the
// shell-open cases then hold whichever cases ran before them in the process.
class PinnedHandlerFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    testkit::ProcessStateGuard restore;
    const auto& root = handler_desktop().dir.path();
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", ((root / "data").string() + ":" + (root / "system").string()).c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "config").c_str(), 1);
    (void)g_get_user_data_dir();
    (void)g_get_system_data_dirs();
    (void)g_get_user_config_dir();
    (void)g_get_system_config_dirs();
  }
};
const auto* const kPinnedHandlerFolders = ::testing::AddGlobalTestEnvironment(new PinnedHandlerFolders);

class ShellOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each case counts only its own runs, and works in a folder of its own.
    logs = handler_desktop().logs;
    std::filesystem::remove_all(logs);
    std::filesystem::create_directories(logs);
    ::unsetenv("DISPLAY");
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  }
  // Waits for `n` finished runs; their argument lists, sorted.
  std::vector<std::vector<std::string>> runs(std::size_t n) {
    std::vector<std::vector<std::string>> out;
    test_support::wait_until([&] {
      out.clear();
      for (const auto& f : std::filesystem::directory_iterator(logs)) {
        if (f.path().extension() == ".tmp") continue;
        std::ifstream in(f.path());
        std::vector<std::string> args;
        for (std::string line; std::getline(in, line);) args.push_back(line);
        out.push_back(args);
      }
      return out.size() >= n;
    });
    std::sort(out.begin(), out.end());
    return out;
  }
  TempDir dir;
  testkit::ProcessStateGuard restore;  // the environment and working folder, back before `dir` goes
  std::filesystem::path logs;
};

TEST_F(ShellOpenTest, HostileTargetsArriveWholeAndRunNothing) {
  auto canary = dir.path() / "canary";
  std::vector<std::string> targets = {
      "https://example.test/a?x=1&touch " + canary.string(),
      "https://example.test/;touch${IFS}" + canary.string(),
      "https://example.test/$(touch " + canary.string() + ")",
      "https://example.test/`touch " + canary.string() + "`",
      "https://example.test/%PATH%\"quoted\"'single'",
  };
  for (const auto& t : targets) EXPECT_EQ(launch::shell_open(t), std::nullopt) << t;
  std::vector<std::vector<std::string>> expected;
  for (const auto& t : targets) expected.push_back({t});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(runs(targets.size()), expected);
  EXPECT_FALSE(std::filesystem::exists(canary));
}

TEST_F(ShellOpenTest, FilesWithSpacesOrALeadingDashOpenWhole) {
  auto spaced = dir.path() / "a file; with & spaces.txt";
  auto dashed = dir.path() / "-rf";
  test_support::write_file(spaced, "x");
  test_support::write_file(dashed, "x");
  EXPECT_EQ(launch::shell_open(spaced.string()), std::nullopt);
  // Local files reach the handler as absolute paths: a leading "-" never
  // stands first.
  EXPECT_EQ(launch::shell_open(dashed.string()), std::nullopt);
  std::vector<std::vector<std::string>> expected{{spaced.string()}, {dashed.string()}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(runs(2), expected);
}

// A document is opened by its handler, never run, executable or not; only an
// application is started.
TEST_F(ShellOpenTest, ExecutableDocumentOpensWithItsHandlerAndNeverRuns) {
  auto canary = dir.path() / "canary";
  auto script = dir.path() / "notes.sh";
  test_support::write_file(script, "#!/bin/sh\ntouch '" + canary.string() + "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  EXPECT_EQ(apps::open_file(script.string()), "");
  EXPECT_EQ(runs(1), (std::vector<std::vector<std::string>>{{script.string()}}));
  EXPECT_FALSE(std::filesystem::exists(canary));

  // A program file no handler takes is a failure with the handler's text.
  auto program = dir.path() / "tool";
  test_support::write_file(program, std::string("\x7f" "ELF\x02\x01\x01\0", 8) + std::string(56, '\0'));
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  EXPECT_NE(apps::open_file(program.string()), "");
  EXPECT_FALSE(apps::open_file((dir.path() / "missing.txt").string()).empty());
}

TEST_F(ShellOpenTest, RelativePathsAreRefusedNotTakenFromTheWorkingFolder) {
  // The working folder holds a file of that name: it must not be found.
  test_support::write_file(dir.path() / "notes.txt", "x");
  for (const std::string path : {"notes.txt", "./notes.txt", "", "~/notes.txt"}) {
    EXPECT_EQ(launch::shell_open(path), "the path is not absolute") << path;
    EXPECT_EQ(launch::start_application(path), "the path is not absolute") << path;
  }
}

TEST_F(ShellOpenTest, AnApplicationIsStartedAndADocumentInItsPlaceOpened) {
  auto marker = dir.path() / "ran";
  auto program = dir.path() / "tool";
  test_support::write_file(program, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  EXPECT_EQ(launch::start_application(program.string()), std::nullopt);
  EXPECT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(marker); }));

  auto text = dir.path() / "readme.txt";
  test_support::write_file(text, "x");
  EXPECT_EQ(launch::start_application(text.string()), std::nullopt);
  EXPECT_EQ(runs(1), (std::vector<std::vector<std::string>>{{text.string()}}));
  EXPECT_FALSE(launch::start_application((dir.path() / "missing").string()).value_or("").empty());
}

}  // namespace
