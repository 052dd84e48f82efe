/*
 * Tests launch::launch_disk in two ways: with FakeServices in place of the desktop, and through
 * the real driver process run by run_invoke with small shell scripts. LaunchTest writes disks into
 * the settings store, launches one, then reads the fake's log (with or without pause lines) and
 * the "launch-errors" events the app emits. The cases cover section order, the pauses between
 * steps, browser handling, refusal of unsafe paths and addresses, open counts, the launch lock's
 * queue, and the order of the driver's output. LaunchQueueTest holds the first launch at a fake
 * gate so that later requests pile up behind the lock.
 */
#include <future>
#include <limits>
#include <thread>

#include "fake_services.hpp"
#include "launch/launch.hpp"
#include "settings.hpp"
#include "test_support.hpp"

namespace {

using json = nlohmann::json;
using test_support::FakeServices;
using namespace std::chrono_literals;

// The separator placed between "Could not open <name>" and the reason. An error with no reason
// text still ends with it.
const std::string kDash = " \xE2\x80\x94 ";

class LaunchTest : public test_support::ShellTest {
 protected:
  // Stores disks with the given launch configurations, named by id.
  void seed(const std::vector<std::pair<std::string, json>>& disks) {
    // Each disk gets its id as its name, a fixed createdAt and an openCount of 0, so count checks
    // start from zero.
    json list = json::array();
    for (const auto& [id, launch] : disks)
      list.push_back(json{{"id", id}, {"name", id}, {"createdAt", "x"}, {"openCount", 0}, {"launch", launch}});
    settings::write_settings_file(json{{"disks", list}});
  }
  // Dereferences the lookup directly, so the disk must exist.
  json disk(const std::string& id) { return *settings::find_disk(settings::load_settings(), id); }
  json launch(const std::string& id) { return launch::launch_disk(*app, id, services); }
  // The log without pauses.
  static std::vector<std::string> actions_of(const FakeServices& s) {
    std::vector<std::string> out;
    for (auto& l : s.log())
      if (l.rfind("pause", 0) != 0) out.push_back(l);
    return out;
  }
  std::vector<std::string> actions() { return actions_of(services); }
  std::vector<json> launch_errors() {
    std::vector<json> out;
    for (auto& e : app->events())
      if (e.name == "launch-errors") out.push_back(e.payload);
    return out;
  }
  // Pushes an empty task through app->call; tests do this before reading events.
  void drain() { app->call([] {}); }

  FakeServices services;
};

TEST_F(LaunchTest, OpensSectionsInOrderWithEveryPauseAndCounts) {
  // Two apps (one with openWith), one file, two browser windows, and an order of apps, then urls,
  // then files.
  seed({{"d", json{{"apps", json::array({json{{"name", "Ed"}, {"path", "/f.txt"}, {"openWith", "/usr/bin/ed"}},
                                          json{{"name", "B"}, {"path", "/b"}}})},
                   {"externalFiles", json::array({json{{"name", "F"}, {"path", "/docs/f.pdf"}, {"kind", "file"}}})},
                   {"browser", json{{"name", "Google Chrome"}, {"path", "/usr/bin/google-chrome"}}},
                   {"browserWindows", json::array({json{{"name", "W1"}, {"urls", {"https://u1/", "https://u2/"}}},
                                                   json{{"name", "W2"}, {"urls", {"https://u3/"}}}})},
                   {"order", {"apps", "urls", "externalFiles"}}}}});
  EXPECT_EQ(launch("d"), json({{"success", true}}));
  // Trace: each app and each file gets a 150 ms pause before it, and the browser step gets one 150
  // ms pause. For this browser entry, each window's first URL gets --new-window and a 600 ms
  // pause; later URLs in a window are followed by 200 ms; windows are separated by 400 ms. A final
  // 500 ms pause ends the launch.
  EXPECT_EQ(services.log(), (std::vector<std::string>{
                                "pause 150", "run /usr/bin/ed /f.txt (1s)",
                                "pause 150", "start /b",
                                "pause 150",  // before the browser step
                                "run /usr/bin/google-chrome --new-window https://u1/ (1s)", "pause 600",
                                "run /usr/bin/google-chrome https://u2/ (1s)", "pause 200", "pause 400",
                                "run /usr/bin/google-chrome --new-window https://u3/ (1s)", "pause 600",
                                "pause 150", "open /docs/f.pdf",
                                "pause 500"}));
  EXPECT_EQ(disk("d")["openCount"], 1);
  EXPECT_EQ(settings::load_settings()["currentDiskId"], "d");
  // A successful launch focuses the disk window once.
  EXPECT_EQ(disk_window->focus_count(), 1);
  EXPECT_TRUE(launch_errors().empty());
  auto hooks = app->hook_calls();
  EXPECT_NE(std::find(hooks.begin(), hooks.end(), "refresh_tray_menu"), hooks.end());
}

TEST_F(LaunchTest, BrowsersOutsideTheChromiumFamilyAndNoBrowser) {
  // One window mixes a number in with its URLs, one is empty, and one entry is not an object at
  // all; the log shows only the two string URLs used.
  json windows = json::array({json{{"urls", {"https://a/", 3, "https://b/"}}}, json{{"urls", json::array()}}, 7});
  seed({{"ff", json{{"browser", json{{"name", "Firefox"}, {"path", "/usr/bin/firefox"}}}, {"browserWindows", windows}, {"order", {"urls"}}}},
        {"none", json{{"browserWindows", windows}, {"order", {"urls"}}}},
        {"empty", json{{"browserWindows", json::array({json{{"urls", json::array()}}})}, {"order", {"urls"}}}}});
  launch("ff");
  launch("none");
  launch("empty");
  // Trace: "ff" gets a step pause, then a 150 ms pause before each plain run, with no
  // --new-window. "none" sends the same URLs to the desktop handler. "empty", with no usable URL,
  // logs only the closing 500 ms.
  EXPECT_EQ(services.log(), (std::vector<std::string>{
                                "pause 150", "pause 150", "run /usr/bin/firefox https://a/ (1s)", "pause 150",
                                "run /usr/bin/firefox https://b/ (1s)", "pause 500",
                                "pause 150", "pause 150", "open https://a/", "pause 150", "open https://b/", "pause 500",
                                "pause 500"}));
}

TEST_F(LaunchTest, SectionOrderTable) {
  json launch_config{{"apps", json::array({json{{"path", "/app"}}})},
                     {"externalFiles", json::array({json{{"path", "/file"}}})},
                     {"browserWindows", json::array({json{{"urls", {"https://u/"}}}})}};
  struct Case {
    json order;
    // The order given and the actions expected from it. Repeating a name repeats the section. An
    // order holding only an unknown name opened only the files. A missing order gives apps, urls,
    // files.
    std::vector<std::string> opened;
  } cases[] = {
      {json::array({"externalFiles", "apps"}), {"open /file", "start /app"}},
      {json::array({"apps", "apps"}), {"start /app", "start /app"}},
      {json::array({"whatever"}), {"open /file"}},
      {json::array({5, "Apps", "urls"}), {"open /file", "open https://u/"}},
      {json(nullptr), {"start /app", "open https://u/", "open /file"}},
  };
  for (const auto& c : cases) {
    // A new fake for each case, so each log holds only that case's actions; the store is reseeded
    // each time.
    FakeServices fresh;
    json l = launch_config;
    // A null order means the "order" key is left out entirely.
    if (!c.order.is_null()) l["order"] = c.order;
    seed({{"d", l}});
    launch::launch_disk(*app, "d", fresh);
    EXPECT_EQ(actions_of(fresh), c.opened) << c.order.dump();
  }
}

TEST_F(LaunchTest, FailuresAreCollectedAndReportedOnce) {
  // Trace of the expected errors. An app with no name is reported as "item". "-rf" is refused
  // before anything runs. /slow fails with its third field set and yields no error line. /bad
  // fails with empty text, so its line ends at the separator. Window 2 fails at its first URL, and
  // window 3 never starts. Both relative "notes.sh" files are refused, even the one with openWith.
  seed({{"d", json{{"apps", json::array({json{{"path", "/missing"}}, json{{"name", "Notes"}, {"path", "-rf"}},
                                          json{{"name", "Slow"}, {"path", "/x"}, {"openWith", "/slow"}},
                                          json{{"name", "Bad"}, {"path", "/x"}, {"openWith", "/bad"}}})},
                   {"externalFiles", json::array({json{{"name", "Here"}, {"path", "notes.sh"}},
                                                  json{{"name", "Also here"}, {"path", "notes.sh"}, {"openWith", "/ed"}},
                                                  json{{"name", "Gone"}, {"path", "/gone.txt"}}})},
                   {"browser", json{{"name", "Brave"}, {"path", "/brave"}}},
                   {"browserWindows", json::array({json{{"urls", {"https://w1a/", "https://w1b/"}}}, json{{"urls", {"https://w2a/", "https://w2b/"}}},
                                                   json{{"urls", {"https://w3a/"}}}})},
                   {"order", {"apps", "urls", "externalFiles"}}}}});
  services.on_start = [](const std::string& t) -> std::optional<std::string> {
    if (t == "/missing") return "No such file (os error 2)";
    return std::nullopt;
  };
  services.on_open = [](const std::string& t) -> std::optional<std::string> {
    if (t == "/gone.txt") return "No handler";
    return std::nullopt;
  };
  services.on_run = [](const std::string& p, const std::vector<std::string>& args) {
    if (p == "/slow") return launch::ProcessOutcome{false, "/slow timed out", true};
    if (p == "/bad") return launch::ProcessOutcome{false, "", false};
    // args.back() is the URL being opened, so only the second window's first run fails.
    if (args.back() == "https://w2a/") return launch::ProcessOutcome{false, "/brave timed out", false};
    return launch::ProcessOutcome{true, "", false};
  };
  EXPECT_EQ(launch("d"), json({{"success", true}}));
  drain();
  auto errors = launch_errors();
  // All failures of one launch arrive together in a single event.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], json({{"diskId", "d"},
                             {"errors",
                              {"Could not open item" + kDash + "No such file (os error 2)",
                               "Could not open Notes" + kDash + "the path begins with \"-\"",
                               "Could not open Bad" + kDash,
                               "Could not open browser URLs" + kDash + "/brave timed out",
                               "Could not open Here" + kDash + "the path is not absolute",
                               "Could not open Also here" + kDash + "the path is not absolute",
                               "Could not open Gone" + kDash + "No handler"}}}));
  // The first window opened whole, nothing of the third; the refused paths ran nothing.
  EXPECT_EQ(actions(), (std::vector<std::string>{"start /missing", "run /slow /x (1s)", "run /bad /x (1s)",
                                                 "run /brave --new-window https://w1a/ (1s)", "run /brave https://w1b/ (1s)",
                                                 "run /brave --new-window https://w2a/ (1s)", "open /gone.txt"}));
}

// Nothing is trimmed: an address a browser or the desktop would read as a
// switch, or cut short, reaches neither; the launch goes on after it.
TEST_F(LaunchTest, HostileAddressesReachNoBrowserAndNoHandler) {
  using namespace std::string_literals;
  struct Case {
    std::string address;
    std::string refusal;
  } cases[] = {
      {"--load-extension=/tmp/x", "the address begins with \"-\""},
      {"\t--renderer-cmd-prefix=/tmp/x", "the address begins with \"-\""},
      {" --renderer-cmd-prefix=/tmp/x", "the address begins with \"-\""},
      {"\n-x", "the address begins with \"-\""},
      {" https://example.org/", "the address begins with white space or a control character"},
      {"\x01https://example.org/", "the address begins with white space or a control character"},
      {"https://example.org/\0--x"s, "the address holds a NUL character"},
  };
  // Three cases: a browser that gets --new-window, one that does not, and no browser at all, which
  // means the desktop handler.
  const json browsers[] = {json{{"name", "Google Chrome"}, {"path", "/chrome"}},
                           json{{"name", "Firefox"}, {"path", "/firefox"}}, json(nullptr)};
  for (const auto& c : cases) {
    for (const auto& browser : browsers) {
      FakeServices fresh;
      json config{{"browserWindows", json::array({json{{"urls", {c.address, "https://later.example/"}}}})},
                  {"externalFiles", json::array({json{{"name", "F"}, {"path", "/f.txt"}}})},
                  {"order", {"urls", "externalFiles"}}};
      if (!browser.is_null()) config["browser"] = browser;
      seed({{"d", config}});
      // Events pile up across cases, so each case counts only the new ones.
      const std::size_t before = launch_errors().size();
      launch::launch_disk(*app, "d", fresh);
      drain();
      // The step ends at the refusal; the files still open.
      EXPECT_EQ(actions_of(fresh), std::vector<std::string>{"open /f.txt"}) << json(c.address).dump() << browser;
      ASSERT_EQ(launch_errors().size(), before + 1);
      EXPECT_EQ(launch_errors().back()["errors"], json::array({"Could not open browser URLs" + kDash + c.refusal}));
    }
  }
}

// Older or hand-edited data holds addresses without a scheme: a chosen
// browser gets them whole, while the desktop's handler, which picks its
// program by the scheme, still refuses them.
TEST_F(LaunchTest, AddressesWithoutASchemeGoWholeToAChosenBrowserOnly) {
  // The refusal the desktop handler gives for an address without a scheme.
  const std::string scheme_refusal = "the address is not an absolute address with a scheme";
  struct Case {
    json browser;
    std::vector<std::string> actions;
    std::vector<std::string> errors;
  } cases[] = {
      {json{{"name", "Google Chrome"}, {"path", "/chrome"}},
       {"run /chrome --new-window www.example.com/page (1s)", "run /chrome example.org:8080/x?a=-b (1s)"},
       {}},
      {json{{"name", "Firefox"}, {"path", "/firefox"}},
       {"run /firefox www.example.com/page (1s)", "run /firefox example.org:8080/x?a=-b (1s)"},
       {}},
      {json(nullptr), {}, {"Could not open browser URLs" + kDash + scheme_refusal}},
  };
  for (const auto& c : cases) {
    FakeServices fresh;
    json config{{"browserWindows", json::array({json{{"urls", {"www.example.com/page", "example.org:8080/x?a=-b"}}}})},
                {"order", {"urls"}}};
    if (!c.browser.is_null()) config["browser"] = c.browser;
    seed({{"d", config}});
    const std::size_t before = launch_errors().size();
    launch::launch_disk(*app, "d", fresh);
    drain();
    EXPECT_EQ(actions_of(fresh), c.actions) << c.browser;
    if (c.errors.empty()) {
      EXPECT_EQ(launch_errors().size(), before) << c.browser;
    } else {
      ASSERT_EQ(launch_errors().size(), before + 1) << c.browser;
      EXPECT_EQ(launch_errors().back()["errors"], json(c.errors));
    }
  }
}

// A stored program path that holds "/" but is not absolute would run from
// this program's working folder; a bare name is found on PATH.
TEST_F(LaunchTest, RelativeProgramPathsAreRefused) {
  // "bin/tool" and "bin/editor" hold "/" without being absolute and are refused. The bare "editor"
  // runs. The browser path "opt/firefox" makes the whole urls step fail with the path refusal.
  seed({{"d", json{{"apps", json::array({json{{"name", "Tool"}, {"path", "bin/tool"}},
                                          json{{"name", "Doc"}, {"path", "/doc.txt"}, {"openWith", "bin/editor"}},
                                          json{{"name", "Bare"}, {"path", "/doc.txt"}, {"openWith", "editor"}}})},
                   {"browser", json{{"name", "Firefox"}, {"path", "opt/firefox"}}},
                   {"browserWindows", json::array({json{{"urls", {"https://example.org/"}}}})},
                   {"order", {"apps", "urls"}}}}});
  launch("d");
  drain();
  EXPECT_EQ(actions(), std::vector<std::string>{"run editor /doc.txt (1s)"});
  ASSERT_EQ(launch_errors().size(), 1u);
  EXPECT_EQ(launch_errors()[0]["errors"], json({"Could not open Tool" + kDash + "the path is not absolute",
                                                "Could not open Doc" + kDash + "the path is not absolute",
                                                "Could not open browser URLs" + kDash + "the path is not absolute"}));
}

// The same rule where the desktop's handler or a program gets a stored path.
TEST(OpenTargets, RefusesWhatCouldBeReadAsASwitchOrCutShort) {
  using namespace std::string_literals;
  struct Case {
    std::string target;
    std::optional<std::string> refusal;
  } cases[] = {
      {"/home/me/notes.txt", std::nullopt},
      {"https://example.org/?a=1&b=2", std::nullopt},
      {"file:///home/me/a%20b", std::nullopt},
      {"-rf", "the path begins with \"-\""},
      {"\t--x", "the path begins with \"-\""},
      {"/bin/true\0--x"s, "the path holds a NUL character"},
      {" /home/me/notes.txt", "the path is not absolute"},
      {"notes.txt", "the path is not absolute"},
      {"", "the path is not absolute"},
  };
  // nullopt means accepted: absolute paths and URLs with a scheme pass, and the empty string
  // counts as not absolute.
  for (const auto& c : cases) EXPECT_EQ(platform::target_refusal(c.target), c.refusal) << json(c.target).dump();
  // Refused before any handler or program is asked.
  EXPECT_EQ(platform::open_with_default_handler("\t--x"), "the path begins with \"-\"");
  // The "s literal keeps the bytes after the NUL; a plain char pointer would stop there and hide
  // the case.
  EXPECT_EQ(platform::start_application("/bin/true\0--x"s), "the path holds a NUL character");
}

TEST_F(LaunchTest, OpenCountTable) {
  struct Case {
    json stored;
    json expected;
  } cases[] = {{41, 42}, {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()},
               {-1, 1}, {2.5, 1}, {"3", 1}};
  for (const auto& c : cases) {
    // These records have no "launch" key, so only the count changes.
    settings::write_settings_file(json{{"disks", {json{{"id", "d"}, {"name", "d"}, {"openCount", c.stored}}}}});
    launch("d");
    EXPECT_EQ(disk("d")["openCount"], c.expected) << c.stored.dump();
  }
}

TEST_F(LaunchTest, EmptyDiskCountsPausesAndFocusesOnly) {
  seed({{"d", json::object()}});
  EXPECT_EQ(launch("d"), json({{"success", true}}));
  drain();
  // An empty launch logs only the closing 500 ms pause.
  EXPECT_EQ(services.log(), std::vector<std::string>{"pause 500"});
  EXPECT_EQ(disk("d")["openCount"], 1);
  EXPECT_EQ(disk_window->focus_count(), 1);
  EXPECT_TRUE(launch_errors().empty());
}

TEST_F(LaunchTest, UnknownDiskIsCancelledAndChangesNothing) {
  seed({{"d", json::object()}});
  // The raw store text is compared byte for byte, so any write at all would show.
  std::string before = test_support::read_store_text();
  EXPECT_EQ(launch("nope"), launch::launch_cancelled());
  EXPECT_EQ(test_support::read_store_text(), before);
  EXPECT_TRUE(services.log().empty());
  EXPECT_EQ(launch::launch_cancelled(),
            json({{"code", "launch-cancelled"},
                  {"error", "The disk launch was cancelled or the disk no longer exists."},
                  {"success", false}}));
}

// Runs launches on task threads while the first one is held open.
class LaunchQueueTest : public LaunchTest {
 protected:
  std::future<json> start(const std::string& id) {
    // std::launch::async puts each launch on its own thread; the future returns its result JSON.
    return std::async(std::launch::async, [this, id] { return launch(id); });
  }
  void wait_queued(std::size_t n) {
    // queued() counts the launch holding the lock plus those waiting for it.
    ASSERT_TRUE(test_support::wait_until([&] { return launch::launch_lock().queued() >= n; }))
        << launch::launch_lock().queued() << " of " << n << " launches hold or wait for the lock";
  }
};

TEST_F(LaunchQueueTest, OnlyTheLatestWaitingDiskOpens) {
  seed({{"A", json{{"apps", {json{{"path", "/a"}}}}}}, {"B", json{{"apps", {json{{"path", "/b"}}}}}},
        {"C", json{{"apps", {json{{"path", "/c"}}}}}}});
  services.close_gate("/a");
  auto a = start("A");
  ASSERT_TRUE(services.wait_reached("/a"));
  auto b = start("B");
  wait_queued(2);
  // The latest request becomes the current disk as soon as it is made, before it opens.
  EXPECT_EQ(settings::load_settings()["currentDiskId"], "B");  // current at once, while A opens
  auto c = start("C");
  wait_queued(3);
  services.open_gate("/a");
  EXPECT_EQ(a.get(), json({{"success", true}}));
  // While A held the lock, C came after B, so B is dropped unopened. Its openCount stays 0, as
  // checked below.
  EXPECT_EQ(b.get(), launch::launch_cancelled());
  EXPECT_EQ(c.get(), json({{"success", true}}));
  EXPECT_EQ(actions(), (std::vector<std::string>{"start /a", "start /c"}));
  EXPECT_EQ(disk("B")["openCount"], 0);
}

TEST_F(LaunchQueueTest, RepeatedRequestsOpenTwiceAndEjectCancelsWaiters) {
  seed({{"A", json{{"apps", {json{{"path", "/a"}}}}}}, {"B", json{{"apps", {json{{"path", "/b"}}}}}}});
  services.close_gate("/a");
  auto a = start("A");
  ASSERT_TRUE(services.wait_reached("/a"));
  auto b1 = start("B");
  wait_queued(2);
  auto b2 = start("B");
  wait_queued(3);
  services.open_gate("/a");
  a.get();
  // Two requests for the same disk are not merged: both open, and the count rises by 2.
  EXPECT_EQ(b1.get(), json({{"success", true}}));
  EXPECT_EQ(b2.get(), json({{"success", true}}));
  EXPECT_EQ(disk("B")["openCount"], 2);
  EXPECT_EQ(actions(), (std::vector<std::string>{"start /a", "start /b", "start /b"}));

  // Closing the gate again clears the earlier arrival, so wait_reached below waits for a2.
  services.close_gate("/a");
  auto a2 = start("A");
  ASSERT_TRUE(services.wait_reached("/a"));
  auto b3 = start("B");
  wait_queued(2);
  // Clearing the current disk while B waits cancels B when the lock frees.
  settings::set_current_disk(std::nullopt);  // an eject meanwhile
  services.open_gate("/a");
  a2.get();
  EXPECT_EQ(b3.get(), launch::launch_cancelled());
}

TEST(LaunchDriver, LaunchErrorsArriveBeforeTheResultAndItemsOpenInOrder) {
  test_support::TempDir dir;
  auto marker = dir.path() / "order.log";
  // Each script appends its own name to the marker file, so the file records the order in which
  // they ran.
  auto script = [&](const std::string& name) {
    auto p = dir.path() / name;
    test_support::write_file(p, "#!/bin/sh\necho " + name + " >> '" + marker.string() + "'\n");
    // owner_all includes execute, so the scripts can be run directly.
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p.string();
  };
  std::string one = script("one"), two = script("two");
  // An application started directly: it shares the driver's output, and must
  // not get into the protocol.
  auto noisy = dir.path() / "noisy";
  test_support::write_file(noisy, "#!/bin/sh\necho noise\necho noisy >> '" + marker.string() + "'\n");
  std::filesystem::permissions(noisy, std::filesystem::perms::owner_all);
  const std::string item = (dir.path() / "item").string();
  json disk{{"id", "d"}, {"name", "D"}, {"createdAt", "x"}, {"openCount", 4},
            {"launch", {{"apps", {json{{"name", "Two"}, {"path", item}, {"openWith", two}},
                                  json{{"name", "One"}, {"path", item}, {"openWith", one}},
                                  json{{"name", "Broken"}, {"path", item}, {"openWith", "/bin/false"}},
                                  json{{"name", "Noisy"}, {"path", noisy.string()}}}},
                        {"order", {"apps"}}}}};
  std::filesystem::create_directories(dir.path() / "data");
  test_support::write_file(dir.path() / "data" / "settings.json", json{{"disks", {disk}}}.dump());
  // Sends one command line to the driver with this data folder and returns its output lines parsed
  // as JSON.
  auto lines = test_support::run_invoke(R"({"command":"launch_disk","args":{"diskId":"d","skipCloseApps":true}})"
                                        "\n",
                                        dir.path() / "data");
  // Exactly one event and one result: the "noise" that the noisy app prints does not become a
  // protocol line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], json({{"event", "launch-errors"},
                            {"payload", {{"diskId", "d"}, {"errors", {"Could not open Broken" + kDash}}}}}));
  EXPECT_EQ(lines[1], json({{"result", {{"success", true}}}}));
  // The apps ran in list order (two, one, then noisy), not sorted by name.
  EXPECT_EQ(test_support::read_file(marker), "two\none\nnoisy\n");
  auto stored = json::parse(test_support::read_file(dir.path() / "data" / "settings.json"));
  // The stored count of 4 becomes 5.
  EXPECT_EQ(stored["disks"][0]["openCount"], 5);
  EXPECT_EQ(stored["currentDiskId"], "d");
}

// A program that stays open holds the load only for the short wait after its
// start: the next item opens, and the load ends, while it still runs.
TEST(LaunchDriver, AProgramThatStaysOpenDoesNotHoldTheLoad) {
  test_support::TempDir dir;
  auto marker = dir.path() / "order.log";
  auto release = dir.path() / "release";
  auto stays = dir.path() / "stays";
  // Ends by itself after about five seconds: a launch that waited for it to
  // end would write "next" only after "exited".
  test_support::write_file(stays, "#!/bin/sh\necho started >> '" + marker.string() + "'\ni=0\n"
                                  "while [ ! -e '" + release.string() + "' ] && [ $i -lt 100 ]; do sleep 0.05; "
                                  "i=$((i+1)); done\necho exited >> '" + marker.string() + "'\n");
  auto next = dir.path() / "next";
  test_support::write_file(next, "#!/bin/sh\necho next >> '" + marker.string() + "'\n");
  for (const auto& p : {stays, next}) std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  const std::string item = (dir.path() / "item").string();
  json disk{{"id", "d"}, {"name", "D"}, {"createdAt", "x"},
            {"launch", {{"apps", {json{{"name", "Stays"}, {"path", item}, {"openWith", stays.string()}},
                                  json{{"name", "Next"}, {"path", item}, {"openWith", next.string()}}}},
                        {"order", {"apps"}}}}};
  std::filesystem::create_directories(dir.path() / "data");
  test_support::write_file(dir.path() / "data" / "settings.json", json{{"disks", {disk}}}.dump());
  auto lines = test_support::run_invoke(R"({"command":"launch_disk","args":{"diskId":"d"}})"
                                        "\n",
                                        dir.path() / "data");
  // Finished, with nothing to report, before the program exits.
  ASSERT_EQ(lines, std::vector<json>{json({{"result", {{"success", true}}}})});
  // Read right after the result: the program has started, the next item has run, and "exited" is
  // not there yet.
  EXPECT_EQ(test_support::read_file(marker), "started\nnext\n");
  // Creating the release file lets the script end; the wait checks that it then writes "exited".
  test_support::write_file(release, "");
  EXPECT_TRUE(test_support::wait_until([&] { return test_support::read_file(marker) == "started\nnext\nexited\n"; }))
      << test_support::read_file(marker);
}

// Through the real driver and a real browser program: a refused address is
// never among its arguments; the one before it is, and so is an address
// without a scheme, whole.
TEST(LaunchDriver, HostileAddressesNeverReachTheBrowsersArguments) {
  using namespace std::string_literals;
  test_support::TempDir dir;
  auto args_log = dir.path() / "args.log";
  auto browser = dir.path() / "browser";
  // The fake browser writes each argument on its own line in brackets, so an argument that was
  // split, joined or injected would show in the log.
  test_support::write_file(browser, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" +
                                        args_log.string() + "'; done\n");
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  const std::string hostile[] = {"\t--renderer-cmd-prefix=/bin/touch", " --x", "\n--x", "-x",
                                 "https://a.example/\0--x"s};
  json disks = json::array();
  std::string input, expected;
  // Each disk has one window: a good first URL, then one hostile address. Only the first URL may
  // reach the browser.
  for (std::size_t i = 0; i < std::size(hostile); ++i) {
    std::string id = "d" + std::to_string(i), first = "https://first.example/" + std::to_string(i);
    disks.push_back(json{{"id", id}, {"name", id}, {"createdAt", "x"},
                         {"launch", {{"browser", {{"name", "Firefox"}, {"path", browser.string()}}},
                                     {"browserWindows", {json{{"urls", {first, hostile[i]}}}}},
                                     {"order", {"urls"}}}}});
    input += json{{"command", "launch_disk"}, {"args", {{"diskId", id}}}}.dump() + "\n";
    expected += "[" + first + "]\n";
  }
  disks.push_back(json{{"id", "plain"}, {"name", "plain"}, {"createdAt", "x"},
                       {"launch", {{"browser", {{"name", "Firefox"}, {"path", browser.string()}}},
                                   {"browserWindows", {json{{"urls", {"www.example.com/a b?c=-d"}}}}},
                                   {"order", {"urls"}}}}});
  input += json{{"command", "launch_disk"}, {"args", {{"diskId", "plain"}}}}.dump() + "\n";
  // An address with a space and "-d" inside must arrive as one whole argument.
  expected += "[www.example.com/a b?c=-d]\n";
  std::filesystem::create_directories(dir.path() / "data");
  test_support::write_file(dir.path() / "data" / "settings.json", json{{"disks", disks}}.dump());
  auto lines = test_support::run_invoke(input, dir.path() / "data");
  std::size_t refused = 0;
  for (const auto& line : lines)
    if (line.value("event", "") == "launch-errors") ++refused;
  // Exactly one launch-errors event per hostile disk, and none for the plain one.
  EXPECT_EQ(refused, std::size(hostile));
  EXPECT_EQ(test_support::read_file(args_log), expected);
}

}  // namespace
