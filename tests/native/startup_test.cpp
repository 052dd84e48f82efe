/*
 * Tests startup::setup_app on a started headless shell whose hooks record each step, so the order
 * and stopping point of startup can be checked. A failing updater, menu or tray step ends setup
 * with the exception text and no window, while a taken shortcut only writes a line and a disk
 * window that cannot be built is skipped without a word. A data folder that cannot be prepared is
 * reported through a queued message, and the exit code of 1 is set only when that message is
 * dismissed. The rest checks the big-stack runner, the instance key made from the data folder, and
 * the single-instance claim through lock files in a private runtime folder.
 */
#include "startup.hpp"

#include <pthread.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "apps/apps.hpp"
#include "commands/commands.hpp"
#include "hooks.hpp"
#include "platform/single_instance.hpp"
#include "test_support.hpp"

namespace {

using json = nlohmann::json;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets (or unsets) an environment variable for the life of the guard.
class ScopedEnv {
 public:
  // The old value is copied into a string before setenv runs, because the pointer getenv returned
  // may be reused by the next change to the environment; a null value unsets the variable.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Puts back exactly what was there: a variable that was unset before the guard is unset again,
  // even if the test set it.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // Not copyable, so no two guards can restore the same variable twice.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the guard; every use here passes a string
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

// The order in which a full run records its steps in hook_calls; the failure tests compare a
// leading part of it.
const Strings kAllSteps{"register_updater",         "refresh_app_menu",     "create_tray",
                        "register_global_shortcut", "install_menu_handler", "start_update_checker"};

// Splits on newlines; a final newline gives no empty last line, so "a\nb\n" gives {"a", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A running headless shell; the data folder is left alone until a test asks
// for it, so that a test can make it fail.
class Startup : public ::testing::Test {
 protected:
  // Each test starts from a new, started shell with the command handler already installed.
  void SetUp() override { app = fresh_app(); }
  // Also called directly when one test needs several independent shells, so the steps and windows
  // of one case do not carry into the next.
  static std::unique_ptr<shell::HeadlessApp> fresh_app() {
    auto a = std::make_unique<shell::HeadlessApp>();
    a->set_invoke_handler(commands::invoke_handler);
    a->start();
    return a;
  }
  // Shell operations belong on the main thread, so setup runs through call; the result is the
  // error text, or nullopt when setup went on.
  static std::optional<std::string> setup(shell::HeadlessApp& a) {
    return a.call([&] { return startup::setup_app(a); });
  }
  // Reading the window list is a main-thread operation as well, hence call.
  static std::size_t window_count(shell::HeadlessApp& a) {
    return a.call([&] { return a.windows().size(); });
  }

  std::unique_ptr<shell::HeadlessApp> app;
};

TEST_F(Startup, BringsEverythingUpInOrder) {
  // Asks for the data folder so setup finds it prepared, then empties the store.
  test_support::data_dir();
  test_support::clear_store();
  test_support::TempDir programs;
  test_support::write_file(programs.path() / "Zed.exe", "");
  ScopedEnv files("ProgramFiles", programs.path().string());
  ScopedEnv files86("ProgramFiles(x86)", std::nullopt);
  ScopedEnv local("LocalAppData", std::nullopt);

  json apps_seen_by_menu;
  // The menu-handler flag starts true and the checker flag false, so each check fails unless its
  // hook really ran and saw the expected window state.
  bool window_before_menu_handler = true, window_before_checker = false;
  app->hooks().refresh_app_menu = [&](shell::App& a) { apps_seen_by_menu = apps::get_applications_list(a); };
  app->hooks().install_menu_handler = [&](shell::App& a) {
    window_before_menu_handler = a.window("disk-window") != nullptr;
  };
  app->hooks().start_update_checker = [&](shell::App& a) {
    window_before_checker = a.window("disk-window") != nullptr;
  };

  // Success means nullopt, and all six steps must run in the order of kAllSteps.
  EXPECT_EQ(setup(*app), std::nullopt);
  EXPECT_EQ(app->hook_calls(), kAllSteps);
  // Built before the menu; the desktop's own entries may be there too.
  json zed = {{"name", "Zed"}, {"path", (programs.path() / "Zed.exe").string()}};
  ASSERT_TRUE(apps_seen_by_menu.is_array());
  EXPECT_NE(std::find(apps_seen_by_menu.begin(), apps_seen_by_menu.end(), zed), apps_seen_by_menu.end())
      << apps_seen_by_menu;
  // The menu handler is installed before the disk window exists, and the update checker starts
  // after it.
  EXPECT_FALSE(window_before_menu_handler);
  EXPECT_TRUE(window_before_checker);
  EXPECT_EQ(window_count(*app), 1u);
  EXPECT_TRUE(app->messages().empty());
  // No message was queued and nothing asked the shell to exit.
  EXPECT_FALSE(app->exit_code());
}

TEST_F(Startup, ReadsTheStoreOnceForTheTrayAndTheWindow) {
  test_support::data_dir();
  test_support::clear_store();
  // A store with one disk, id "w", and a saved disk-window size of 800 by 600.
  test_support::write_store_text(
      json{{"disks", {{{"id", "w"}, {"name", "Work"}}}}, {"windowSizes", {{"disk", {{"width", 800}, {"height", 600}}}}}}
          .dump());
  // The real program hooks, so the tray and the window are built from the store.
  hooks::install_program_hooks(*app);
  // Counts store reads from this point on, so only reads made by setup are counted.
  test_support::StoreReads reads;
  ASSERT_EQ(setup(*app), std::nullopt);
  EXPECT_EQ(reads.count(), 1);
  auto tray = app->tray("tobbin-tray");
  ASSERT_TRUE(tray);
  // The disk appears as the third tray entry, its id made as "tray-disk:" followed by the disk id.
  ASSERT_EQ(tray->menu.size(), 3u);
  EXPECT_EQ(tray->menu[2].id, "tray-disk:w");
  auto window = app->headless_window("disk-window");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->spec().width, 800);
  EXPECT_EQ(window->spec().height, 600);
}

TEST_F(Startup, AFailedUpdaterMenuOrTrayIsFatalAndStopsTheSteps) {
  test_support::data_dir();
  test_support::clear_store();
  // Generic in its extra arguments, so the same throwing lambda fits hooks of different
  // signatures.
  auto fail = [](shell::App&, auto...) { throw std::runtime_error("facility unavailable"); };
  const struct {
    std::function<void(shell::Hooks&)> break_step;
    std::size_t steps_run;
  } cases[] = {{[&](shell::Hooks& h) { h.register_updater = fail; }, 1},
               {[&](shell::Hooks& h) { h.refresh_app_menu = fail; }, 2},
               {[&](shell::Hooks& h) { h.create_tray = fail; }, 3}};
  for (const auto& c : cases) {
    auto a = fresh_app();
    c.break_step(a->hooks());
    // The exception text becomes setup's result; steps_run is streamed only to tell the failing
    // case apart.
    EXPECT_EQ(setup(*a), std::optional<std::string>("facility unavailable")) << c.steps_run;
    EXPECT_EQ(a->hook_calls(), Strings(kAllSteps.begin(), kAllSteps.begin() + c.steps_run));
    // An early failure is reported through the result alone: no window and no message.
    EXPECT_EQ(window_count(*a), 0u);
    EXPECT_TRUE(a->messages().empty());
  }
}

TEST_F(Startup, ATakenShortcutIsOnlyALine) {
  test_support::data_dir();
  test_support::clear_store();
  app->hooks().register_global_shortcut = [](shell::App&) {
    throw std::runtime_error("the combination is taken");
  };
  // stderr is captured so the shortcut failure line can be counted, and it must appear exactly
  // once.
  testing::internal::CaptureStderr();
  auto result = setup(*app);
  auto lines = lines_of(testing::internal::GetCapturedStderr());
  EXPECT_EQ(result, std::nullopt);
  const std::string line = "failed to register Tobbin global shortcut: the combination is taken";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1);
  // The steps after the shortcut still run and the disk window is still built.
  EXPECT_EQ(app->hook_calls(), kAllSteps);
  EXPECT_EQ(window_count(*app), 1u);
}

TEST_F(Startup, ADiskWindowThatCannotBeBuiltIsIgnored) {
  test_support::data_dir();
  test_support::clear_store();
  // Makes every window creation fail with "no display"; setup must neither fail nor write to
  // stderr, and all steps still run.
  app->fail_window_creation("no display");
  testing::internal::CaptureStderr();
  EXPECT_EQ(setup(*app), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(app->hook_calls(), kAllSteps);
}

// Never touches the test process's data folder: the cell must stay unset so
// that the folder named below is the one that fails.
TEST_F(Startup, ADataFolderThatCannotBePreparedShowsOnlyTheFailureMessage) {
  // TOBBIN_DIR names an ordinary file, so the data folder cannot be made there.
  test_support::TempDir dir;
  auto file = dir.path() / "not-a-folder";
  test_support::write_file(file, "x");
  ScopedEnv data("TOBBIN_DIR", file.string());

  testing::internal::CaptureStderr();
  auto result = setup(*app);
  std::string err = testing::internal::GetCapturedStderr();
  // Setup itself still returns nullopt; the failure is shown through the message queue instead.
  EXPECT_EQ(result, std::nullopt);

  const std::string prefix = "[tobbin] storage initialization failed: ";
  ASSERT_TRUE(err.starts_with(prefix)) << err;
  ASSERT_TRUE(err.ends_with("\n")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // stderr is exactly prefix, error and one newline, so stripping both ends leaves the error;
  // "[prefix]X\n" gives "X".
  std::string error = err.substr(prefix.size(), err.size() - prefix.size() - 1);
  EXPECT_NE(error.find("not-a-folder"), std::string::npos) << error;

  auto messages = app->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "Tobbin could not start");
  EXPECT_EQ(messages[0].text,
            "Tobbin could not prepare its application data, so it has not started.\n\n" + error +
                "\n\nNo conflicting destination data was overwritten. Resolve the path or permissions problem, "
                "then reopen Tobbin.");
  // Only the updater step ran before the data folder failed, so no later step and no window
  // follow.
  EXPECT_EQ(app->hook_calls(), Strings{"register_updater"});
  EXPECT_EQ(window_count(*app), 0u);

  // The exit code is set only by dismissing the message, and then it is 1.
  EXPECT_FALSE(app->exit_code());
  EXPECT_TRUE(app->dismiss_message());
  EXPECT_EQ(app->exit_code(), 1);
}

// Reads the calling thread's own stack size; 0 when its attributes cannot be read, which then
// fails the size check.
std::size_t own_stack_size() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

TEST(BigStack, RunsOnItsOwnThreadWithAnEightMebibyteStack) {
  // Make the default small, so only an explicit stack size passes.
  pthread_attr_t small;
  // Makes the default thread stack 256 KiB, so only a thread created with an explicit larger size
  // can pass.
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 256 * 1024);
  pthread_attr_t old;
  // The old default is saved so it can be put back for later tests.
  ASSERT_EQ(pthread_getattr_default_np(&old), 0);
  ASSERT_EQ(pthread_setattr_default_np(&small), 0);

  std::size_t size = 0;
  std::thread::id ran_on;
  // The callback has finished by the time this returns, since size and ran_on are read right
  // after.
  startup::make_context_on_big_stack([&] {
    size = own_stack_size();
    ran_on = std::this_thread::get_id();
  });

  // The default is restored before the checks, so later tests get the normal stack size.
  pthread_setattr_default_np(&old);
  pthread_attr_destroy(&old);
  pthread_attr_destroy(&small);
  EXPECT_GE(size, 8u * 1024 * 1024);
  // It ran on another thread, and a real one rather than an empty id.
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_NE(ran_on, std::thread::id());
}

// An exception in the callback ends the process with code 101 and writes the exception text after
// "failed during its creation: ".
TEST(BigStackDeathTest, AContextThatThrowsEndsTheProcessWith101) {
  EXPECT_EXIT(startup::make_context_on_big_stack([] { throw std::runtime_error("asset table damaged"); }),
              ::testing::ExitedWithCode(101), "failed during its creation: asset table damaged");
}

// ---------------------------------------------------------------------------
// One running copy per data folder.

TEST(InstanceKey, OneFolderHowEverSpeltAndAnotherFolderApart) {
  test_support::TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  // A link to the data folder, one more way to spell the same folder.
  fs::create_directory_symlink(data, dir.path() / "link");
  // Builds an environment with only the data-folder setting and the local application-data folder,
  // and returns its instance key.
  auto key = [](std::optional<std::string> tobbin_dir, std::optional<fs::path> local = std::nullopt) {
    storage::Environment env;
    env.tobbin_dir = std::move(tobbin_dir);
    env.local_app_data = std::move(local);
    return startup::instance_key(env);
  };
  const auto k = key(data.string());
  ASSERT_TRUE(k);
  // The key is 16 lowercase hex digits.
  EXPECT_EQ(k->size(), 16u);
  EXPECT_EQ(k->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Trailing or doubled slashes, "." and ".." parts, and a symbolic link all give the same key, so
  // the path is resolved before the key is made.
  for (const std::string& spelling : {data.string() + "/", data.string() + "//", (dir.path() / "./data").string(),
                                      (dir.path() / "x/../data").string(), (dir.path() / "link").string()})
    EXPECT_EQ(key(spelling), k) << spelling;
  EXPECT_NE(key((dir.path() / "other").string()), k);
  // Without TOBBIN_DIR, the folder in the local application data.
  EXPECT_EQ(key("", dir.path()), key((dir.path() / "com.mavro.tobbin").string()));
  // With neither setting, there is no key.
  EXPECT_FALSE(key(std::nullopt));
}

class InstanceClaimTest : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  // Members are set up in declaration order, so dir exists before these guards use its path.
  ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir.path() / "run").string()};
  ScopedEnv tmp{"TMPDIR", (dir.path() / "tmp").string()};
  void SetUp() override {
    fs::create_directories(dir.path() / "run");
    fs::create_directories(dir.path() / "tmp");
    // The runtime folder is owner-only, since one that others may write is passed over.
    fs::permissions(dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
};

using Outcome = platform::InstanceClaim::Outcome;

TEST_F(InstanceClaimTest, ALaterClaimHandsItsStartUpIdToTheRunningCopy) {
  // The first claim wins; the lock it returns stays held for as long as first.lock lives.
  auto first = platform::claim_instance("k1", "", 2s);
  ASSERT_EQ(first.outcome, Outcome::first) << first.error;
  std::mutex mutex;
  std::vector<std::string> shown;
  // shown is only touched under the mutex, both here and when the test reads it.
  first.lock->listen([&](const std::string& id) {
    std::lock_guard l(mutex);
    shown.push_back(id);
  });
  // The later claim with the same key passes its start-up id to the running copy and reports
  // handed_over.
  auto later = platform::claim_instance("k1", "launcher-12_TIME345", 10s);
  EXPECT_EQ(later.outcome, Outcome::handed_over) << later.error;
  // Line breaks could not pass for a second request.
  EXPECT_EQ(platform::claim_instance("k1", "a\nshow\tb", 10s).outcome, Outcome::handed_over);
  {
    std::lock_guard l(mutex);
    // Control characters are dropped from an id: "a\nshow\tb" arrives as "ashowb".
    EXPECT_EQ(shown, (Strings{"launcher-12_TIME345", "ashowb"}));
  }
  // Another data folder's copy is a running copy of its own.
  auto other = platform::claim_instance("k2", "", 2s);
  EXPECT_EQ(other.outcome, Outcome::first) << other.error;
  // Once the running copy is gone, the next start is the running copy.
  first.lock.reset();
  auto next = platform::claim_instance("k1", "", 2s);
  EXPECT_EQ(next.outcome, Outcome::first) << next.error;
}

TEST_F(InstanceClaimTest, ARunningCopyThatNeverAnswersIsNotWaitedForForever) {
  auto first = platform::claim_instance("k", "", 2s);
  ASSERT_EQ(first.outcome, Outcome::first) << first.error;
  // Nobody listens on the first lock, so the later claim gives up after 300 ms with no_answer and
  // an error text.
  auto later = platform::claim_instance("k", "", 300ms);
  EXPECT_EQ(later.outcome, Outcome::no_answer);
  EXPECT_NE(later.error, "");
}

TEST_F(InstanceClaimTest, ARuntimeFolderOthersMayWriteIsPassedOverForAPrivateOne) {
  // The runtime folder is opened to everyone, so the lock goes to a folder named after the
  // effective user id under TMPDIR, made owner-only.
  fs::permissions(dir.path() / "run", fs::perms::all, fs::perm_options::replace);
  auto first = platform::claim_instance("k", "", 2s);
  ASSERT_EQ(first.outcome, Outcome::first) << first.error;
  EXPECT_FALSE(fs::exists(dir.path() / "run" / "tobbin-k.lock"));
  const fs::path own = dir.path() / "tmp" / ("tobbin-" + std::to_string(::geteuid()));
  EXPECT_TRUE(fs::exists(own / "tobbin-k.lock"));
  EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_all);
  // A private folder that others may write is refused, not used.
  first.lock.reset();
  // Once that fallback folder is opened to everyone, the claim fails with "not private" instead of
  // using it.
  fs::permissions(own, fs::perms::all, fs::perm_options::replace);
  auto refused = platform::claim_instance("k", "", 2s);
  EXPECT_EQ(refused.outcome, Outcome::failed);
  EXPECT_NE(refused.error.find("not private"), std::string::npos) << refused.error;
}

}  // namespace
