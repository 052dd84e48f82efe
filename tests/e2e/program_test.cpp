// The real program under Xvfb: its window, its pages and their bridge, its
// start-up failure, its end, and the disk window's size saver.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

// Generous bounds for a loaded 2-core machine; every wait polls and ends as
// soon as its condition holds.
constexpr auto kStart = 30s;
// Bounds the waits that follow a first sign of life, such as a later report, a program's exit or a
// store write; kStart bounds the waits for the window or a page's first report.
constexpr auto kStep = 15s;

// Fixture for every test below: SetUp skips a test whose X tools are missing, and session() hands
// out a started X session or null.
class E2E : public testing::Test {
 protected:
  void SetUp() override {
    // A missing tool makes the test a skip rather than a failure; GTEST_SKIP in SetUp keeps the
    // test body from running at all.
    for (const char* tool : {"Xvfb", "xwininfo", "xdotool", "xprop"})
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }

  // A session whose X server is up, or a failed assertion.
  std::unique_ptr<Session> session(bool window_manager = false) {
    auto s = std::make_unique<Session>(window_manager);
    // The error is checked twice: EXPECT_EQ records a failure that shows the message, and the null
    // return lets the caller's ASSERT_TRUE stop the test.
    EXPECT_EQ(s->error(), "");
    return s->error().empty() ? std::move(s) : nullptr;
  }
};

// A store that asks each page of tobbin-e2e to run a scenario.
json store_with(json scenarios, json extra = json::object()) {
  // The scenarios sit under the "e2e" key beside whatever other store fields the caller passes in
  // extra, such as textScale or windowSizes; an "e2e" key already in extra is replaced.
  extra["e2e"] = std::move(scenarios);
  return extra;
}

// Two lowercase hex digits per byte, high nibble first, so byte 0xA7 becomes "a7"; a served body
// can then be compared with a file's bytes as one string.
std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Reading each byte as unsigned char keeps bytes above 127 from turning negative, which would
  // index outside digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::size_t viewable_windows(Session& s, const std::string& title) {
  std::size_t n = 0;
  // Adds each matching window's viewable flag, so windows with the title that exist but are not
  // shown do not count.
  for (const auto& w : find_windows(s.x(), title)) n += w.viewable;
  return n;
}

// Runs xdotool in the session's X environment and returns its output, or an empty string after a
// non-fatal failure, so the test still reaches its later checks.
std::string xdotool(Session& s, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = run_tool(argv, s.x().tool_env());
  EXPECT_TRUE(out.has_value()) << "xdotool failed";
  return out.value_or("");
}

// ---------------------------------------------------------------------------
// The program as it ships.

TEST_F(E2E, ShippedProgramOpensDiskWindowAtStoredSizeAndPaintsPage) {
  // This test alone needs ImageMagick's import, checked before any session is started.
  if (!have_program("import")) GTEST_SKIP() << "ImageMagick's import is not installed";
  auto s = session();
  ASSERT_TRUE(s);
  // The stored 800x600 must come back as the window's geometry, and colorMode dark picks the
  // palette whose background the pixel check below looks for.
  s->write_store({{"windowSizes", {{"disk", {{"width", 800}, {"height", 600}}}}}, {"colorMode", "dark"}});
  Child& program = s->launch(TOBBIN_PATH);

  auto window = wait_window(s->x(), "Tobbin", kStart);
  ASSERT_TRUE(window) << program.transcript();
  EXPECT_EQ(window->width, 800);
  EXPECT_EQ(window->height, 600);

  // The page is painted once the window holds the dark palette's background
  // (#05070d) and some light text; a blank or unpainted view is one colour.
  std::size_t background = 0, light = 0, area = 0;
  for (auto until = Clock::now() + kStep; Clock::now() < until;) {
    auto shot = screenshot(s->x(), s->root());
    ASSERT_TRUE(shot);
    background = light = 0;
    // area counts the whole window even where it runs past the screenshot, so a clipped window
    // needs its visible part to cover more than half of the full area.
    area = static_cast<std::size_t>(window->width) * window->height;
    for (int y = window->y; y < window->y + window->height && y < shot->height; ++y) {
      for (int x = window->x; x < window->x + window->width && x < shot->width; ++x) {
        const unsigned char* p = shot->at(x, y);
        // Background allows ±2 per channel around (5, 7, 13): (7, 9, 11) counts, (8, 7, 13) does
        // not.
        if (std::abs(p[0] - 5) <= 2 && std::abs(p[1] - 7) <= 2 && std::abs(p[2] - 13) <= 2) ++background;
        // Light means all three channels at 150 or more, so no pixel can count as both background
        // and light.
        if (p[0] >= 150 && p[1] >= 150 && p[2] >= 150) ++light;
      }
    }
    // Stops at the first shot where more than half the window is background and 20 or more pixels
    // are light; for 800x600 that is over 240000 background pixels.
    if (background > area / 2 && light >= 20) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(background, area / 2) << "the window is not mostly rgb(5, 7, 13)";
  EXPECT_GE(light, 20u) << "no light text was painted";
  EXPECT_TRUE(program.running()) << program.transcript();
}

TEST_F(E2E, DataFolderThatIsAFileShowsFailureDialogAndReturnEndsWithCode1) {
  // The window manager gives the dialog the keyboard focus.
  if (!have_program("openbox")) GTEST_SKIP() << "openbox is not installed";
  auto s = session(/*window_manager=*/true);
  ASSERT_TRUE(s);
  fs::path blocker = s->root() / "blocker";
  std::ofstream(blocker) << "not a folder";
  // program_env(blocker) points the data folder at the plain file, as the expected message below
  // confirms by naming its path.
  Child& program = s->launch(TOBBIN_PATH, s->program_env(blocker));

  const std::string expected =
      "[tobbin] storage initialization failed: create TOBBIN_DIR at " + blocker.string() + ": File exists (os error 17)";
  EXPECT_TRUE(program.wait_err_line([&](const std::string& l) { return l == expected; }, kStart))
      << program.transcript();

  auto dialog = wait_window(s->x(), "Tobbin could not start", kStart);
  ASSERT_TRUE(dialog) << program.transcript();
  EXPECT_EQ(viewable_windows(*s, "Tobbin"), 0u) << "no disk window may open";

  // The dialog is activated and waited on with --sync before the key, and --clearmodifiers keeps
  // held modifiers from turning Return into another shortcut.
  xdotool(*s, {"windowactivate", "--sync", std::to_string(dialog->id)});
  xdotool(*s, {"key", "--clearmodifiers", "Return"});
  auto code = program.wait_exit(kStep);
  ASSERT_TRUE(code) << "the dialog did not end the program\n" << program.transcript();
  EXPECT_EQ(*code, 1);
  // The failed start must leave the blocking file's contents as written.
  EXPECT_EQ(read_file(blocker), "not a folder");
}

// ---------------------------------------------------------------------------
// The test variant: its pages report through log_js_error.

TEST_F(E2E, WindowReadyAppliesStoredTextScaleToPage) {
  struct Case {
    double stored;
    double zoom;
  };
  // stored is the textScale put in the store and zoom the factor the page is expected to end up
  // with; 1.3 is expected to come out as 1.25, so the stored value is not always applied as is.
  for (Case c : {Case{1.5, 1.5}, Case{1.3, 1.25}}) {
    SCOPED_TRACE(c.stored);
    auto s = session();
    ASSERT_TRUE(s);
    s->write_store(store_with({{"disk-window", {{"name", "zoom"}}}},
                              {{"textScale", c.stored}, {"windowSizes", {{"disk", {{"width", 800}, {"height", 600}}}}}}));
    Child& program = s->launch(TOBBIN_E2E_PATH);

    auto ready = s->wait_report("disk-window", "ready", kStart);
    ASSERT_TRUE(ready) << program.transcript();
    // The ready report must carry exactly this body, with a null value.
    EXPECT_EQ(ready->body, (json{{"kind", "ready"}, {"ok", true}, {"value", nullptr}}));
    auto zoom = s->wait_report("disk-window", "zoom", kStep);
    ASSERT_TRUE(zoom) << program.transcript();
    EXPECT_EQ(zoom->body["before"], 800);
    // The page's width is 800 before and 800 / zoom after, allowed off by 1.0: for 1.5 that is
    // about 533, for 1.25 it is 640.
    EXPECT_NEAR(zoom->body["after"].get<double>(), 800 / c.zoom, 1.0);
  }
}

TEST_F(E2E, AssetsAreServedByteForByteWithTheirContentTypes) {
  auto s = session();
  ASSERT_TRUE(s);
  const fs::path root = TOBBIN_E2E_UI_DIR;
  struct Expected {
    int status;
    std::string bytes;
  };
  std::map<std::string, Expected> expected;
  // Every regular file under the packed ui folder is expected at "/" plus its forward-slash
  // relative path, with status 200 and identical bytes.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    auto relative = fs::relative(entry.path(), root);
    // Entries whose relative path starts with a dot are not expected to be served.
    if (!entry.is_regular_file() || relative.string().front() == '.') continue;
    expected["/" + relative.generic_string()] = {200, read_file(entry.path())};
  }
  // A floor on the file count catches an empty or wrong ui folder, which would leave only the 404
  // entries to check.
  ASSERT_GE(expected.size(), 6u);
  // A query string names the same file; anything not packed, exactly, is absent.
  expected["/e2e/page.css?v=2"] = {200, read_file(root / "e2e/page.css")};
  // Each must answer 404: a name not packed, a folder path with or without its slash, a case
  // change, a compressed twin, the dot file and the bare root.
  for (const char* missing : {"/no-such-file.html", "/disk-window", "/disk-window/", "/DISK-WINDOW/index.html",
                              "/e2e/page.css.br", "/.gitattributes", "/"})
    expected[missing] = {404, ""};

  json paths = json::array();
  // The map is sorted, so the page is asked for the paths in name order.
  for (const auto& [path, e] : expected) paths.push_back(path);
  // A module and an SVG image have twins of the same bytes served as a
  // download, which the engine must refuse: that shows the probe sees the
  // type. A same-origin style sheet applies whatever its type, so for CSS
  // only its use is checked.
  const json styles = {"/e2e/probe.css"};
  const json modules = {"/e2e/module.js", "/e2e/probe-js.bin"};
  const json images = {"/e2e/mark.svg", "/e2e/probe-svg.bin"};
  s->write_store(store_with({{"disk-window",
                              {{"name", "assets"}, {"paths", paths}, {"styles", styles}, {"modules", modules},
                               {"images", images}}}}));
  Child& program = s->launch(TOBBIN_E2E_PATH);
  ASSERT_TRUE(s->wait_report("disk-window", "assets-done", kStart)) << program.transcript();

  std::set<std::string> answered;
  for (const auto& r : reports(program)) {
    if (r.body["kind"] != "asset") continue;
    std::string path = r.body["path"];
    SCOPED_TRACE(path);
    answered.insert(path);
    ASSERT_FALSE(r.body.contains("error")) << r.body.dump();
    // at() throws, failing the test, on a reported path that was never asked for.
    const Expected& e = expected.at(path);
    EXPECT_EQ(r.body["status"], e.status);
    if (e.status == 200) {
      EXPECT_EQ(r.body["hex"], to_hex(e.bytes));
      static const std::map<std::string, std::string> types{{".html", "text/html"}, {".css", "text/css"},
                                                            {".js", "text/javascript"}, {".svg", "image/svg+xml"}};
      // The query is cut before the extension is taken, so /e2e/page.css?v=2 expects text/css; any
      // other extension, such as .bin, expects application/octet-stream.
      auto ext = fs::path(path.substr(0, path.find('?'))).extension().string();
      auto type = types.count(ext) ? types.at(ext) : std::string("application/octet-stream");
      EXPECT_EQ(r.body["type"], type);
    }
  }
  // Every path asked for must have been answered; the set collapses repeats, so a missing path
  // cannot be hidden by a duplicate.
  EXPECT_EQ(answered.size(), expected.size());

  auto types = s->wait_report("disk-window", "types", kStep);
  ASSERT_TRUE(types) << program.transcript();
  // The document is HTML, the style sheet applied, the module loaded while its .bin twin did not,
  // and the SVG gave 16 where its twin gave 0.
  EXPECT_EQ(types->body, (json{{"kind", "types"},
                               {"document", "text/html"},
                               {"/e2e/probe.css", true},
                               {"/e2e/module.js", true},
                               {"/e2e/probe-js.bin", false},
                               {"/e2e/mark.svg", 16},
                               {"/e2e/probe-svg.bin", 0}}));
}

TEST_F(E2E, EventsReachPageBeforeResultOfCallThatEmittedThem) {
  auto s = session();
  ASSERT_TRUE(s);
  // Line and paragraph separators, quotes and a closing script tag must
  // survive the trip into the page's script.
  const std::string name = "Gr\u00fc\u00dfe\u2028\u2029\U0001F4BE\"\\</script>";
  constexpr int kCalls = 12;
  // The events scenario makes kCalls creations, then renames the first disk to name.
  s->write_store(store_with({{"disk-window", {{"name", "events"}, {"count", kCalls}, {"newName", name}}}}));
  Child& program = s->launch(TOBBIN_E2E_PATH);

  auto r = s->wait_report("disk-window", "events", kStart);
  ASSERT_TRUE(r) << program.transcript();
  const json& seen = r->body["seen"];
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(seen[i]["success"], true);
    // Result i must find at least i + 1 disks-changed events already seen: result 0 after one or
    // more, result 11 after twelve or more.
    EXPECT_GE(seen[i]["events"].get<int>(), i + 1) << "result " << i << " came before its disks-changed";
  }
  EXPECT_EQ(r->body["created"], kCalls);
  EXPECT_EQ(r->body["renamed"]["ok"], true) << r->body.dump();
  // By the time the rename's result arrives, exactly one rename, of disk-0 to the full name, must
  // have been seen.
  EXPECT_EQ(r->body["renamesAtResult"], (json::array({{{"diskId", "disk-0"}, {"newName", name}}})));

  auto store = s->read_store();
  ASSERT_TRUE(store);
  // Twelve creations give ids disk-0 to disk-11; the renamed first keeps every special character
  // after a store round trip, while the last keeps its default name.
  ASSERT_EQ((*store)["disks"].size(), static_cast<std::size_t>(kCalls));
  json names = json::object();
  for (const auto& d : (*store)["disks"]) names[d["id"].get<std::string>()] = d["name"];
  EXPECT_EQ(names["disk-0"], name);
  EXPECT_EQ(names["disk-11"], "Disk 11");
}

TEST_F(E2E, EventsReachBothWindows) {
  auto s = session();
  ASSERT_TRUE(s);
  s->write_store(store_with({{"disk-window", {{"name", "two-windows"}}}, {"about-window", {{"name", "about-listener"}}}}));
  Child& program = s->launch(TOBBIN_E2E_PATH);

  auto opened = s->wait_report("disk-window", "open-about", kStart);
  ASSERT_TRUE(opened) << program.transcript();
  // Without an open_about command the scenario cannot open the second window, so the test skips
  // instead of failing.
  if (opened->body["error"] == "Command open_about not found")
    GTEST_SKIP() << "the program has no open_about command to open a second window with";
  ASSERT_EQ(opened->body["ok"], true) << opened->body.dump();

  auto created = s->wait_report("disk-window", "created", kStart);
  ASSERT_TRUE(created) << program.transcript();
  EXPECT_EQ(created->body["success"], true);
  // The creation's result must follow at least one disks-changed event in the disk window, and the
  // about window must also get one.
  EXPECT_GE(created->body["eventsAtResult"].get<int>(), 1);
  EXPECT_TRUE(s->wait_report("about-window", "disks-changed", kStep)) << program.transcript();
}

// A loopback server that counts its visitors and answers each with a page
// that tries to reach the program's bridge.
class Lure {
 public:
  explicit Lure(std::string page) : page_(std::move(page)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("loopback server failed");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Lure() {
    // serve checks stop_ after each poll of at most 50 ms, so join returns soon; the socket is
    // closed only after the thread has ended.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int visits() const { return visits_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // A timeout or poll error just loops back to check stop_.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // A visit counts as soon as a connection is accepted, whether or not a request follows.
      ++visits_;
      char buf[4096];
      (void)!read(c, buf, sizeof buf);
      // Content-Length and Connection: close let the client know where the page ends without
      // waiting on the socket.
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(page_.size()) + "\r\n\r\n" + page_;
      (void)!send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  std::string page_;
  int fd_ = -1;
  int port_ = 0;
  // visits_ and stop_ are atomic because the serving thread and the test thread both touch them.
  std::atomic<int> visits_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(E2E, PagesCannotLeaveProgramsOriginOrOpenWindows) {
  auto s = session();
  ASSERT_TRUE(s);
  // What a foreign page would send if it got shown: the bridge's message
  // without the window's token, and the page object's own call if present.
  const std::string foreign =
      "<!DOCTYPE html><script>"
      "var m = JSON.stringify({token: '', nonce: 'n', id: 1, cmd: 'log_js_error',"
      " args: {message: 'e2e {\"kind\":\"foreign\"}'}});"
      "try { window.webkit.messageHandlers.tobbin.postMessage(m); } catch (e) {}"
      "try { window.__TOBBIN__.invoke('log_js_error', {message: 'e2e {\"kind\":\"foreign\"}'}); } catch (e) {}"
      "</script>";
  Lure lure(foreign);
  const std::string http = "http://127.0.0.1:" + std::to_string(lure.port()) + "/";
  std::string data = "data:text/html,";
  for (char c : foreign) {
    char buf[4];
    // Every byte is percent-encoded, "<" as %3C; buf holds "%", two hex digits and the terminating
    // NUL.
    std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
    data += buf;
  }
  // Three navigations by href and two window.open calls, one to the loopback server and one to the
  // program's own about page.
  const json steps = json::array({
      {{"how", "href"}, {"url", http}},
      {{"how", "href"}, {"url", data}},
      {{"how", "href"}, {"url", "file:///etc/hostname"}},
      {{"how", "open"}, {"url", http + "popup"}},
      {{"how", "open"}, {"url", "tobbin://localhost/about-window/index.html"}},
  });
  s->write_store(store_with({{"disk-window", {{"name", "navigate"}, {"steps", steps}}}}));
  Child& program = s->launch(TOBBIN_E2E_PATH);

  auto done = s->wait_report("disk-window", "navigated", kStart);
  ASSERT_TRUE(done) << "the page went away\n" << program.transcript();
  ASSERT_EQ(done->body["hrefs"].size(), steps.size());
  // After each of the five steps the page must still be the disk window's own index page.
  for (const auto& href : done->body["hrefs"]) EXPECT_EQ(href, "tobbin://localhost/disk-window/index.html");
  // No step may even reach the loopback server, page or popup alike.
  EXPECT_EQ(lure.visits(), 0);
  // Every report must come from the disk window, and none may be the foreign page's.
  for (const auto& r : reports(program)) {
    EXPECT_EQ(r.label, "disk-window") << r.body.dump();
    EXPECT_NE(r.body["kind"], "foreign");
  }
  // window.open must not show the about window either.
  EXPECT_EQ(viewable_windows(*s, "About Tobbin"), 0u);
  EXPECT_TRUE(program.running());
}

TEST_F(E2E, BuiltInCommandsFollowTheGrant) {
  auto s = session();
  ASSERT_TRUE(s);
  // The expected answer: null value, unsigned number, empty list, rejection whose error holds
  // text, or any settled result with an "ok" field.
  enum class Answer { null, number, empty_list, rejected, settles };
  struct Call {
    std::string cmd;
    json args;
    Answer answer;
    std::string text;  // a rejection contains it
  };
  // The calls run in this order; start_dragging is only required to settle, with either answer,
  // and the maximize toggle runs twice.
  const std::vector<Call> calls{
      {"plugin:event|listen", {{"event", "e2e-any"}}, Answer::number, ""},
      {"plugin:event|listen", json::object(), Answer::rejected, "event"},
      {"plugin:event|unlisten", {{"event", "e2e-any"}, {"eventId", 1}}, Answer::null, ""},
      {"plugin:updater|check", json::object(), Answer::rejected, "not allowed"},
      {"plugin:global-shortcut|register", {{"shortcuts", {"Ctrl+A"}}}, Answer::rejected, "not allowed"},
      {"plugin:window|set_title", {{"value", "Hijacked"}}, Answer::rejected, "not allowed"},
      {"plugin:window|title", json::object(), Answer::rejected, "not supported"},
      {"plugin:window|start_dragging", json::object(), Answer::settles, ""},
      {"plugin:window|internal_toggle_maximize", json::object(), Answer::null, ""},
      {"plugin:window|internal_toggle_maximize", json::object(), Answer::null, ""},
      {"no_such_command", json::object(), Answer::rejected, "Command no_such_command not found"},
      {"get_disks", json::object(), Answer::empty_list, ""},
  };
  json list = json::array();
  for (const auto& c : calls) list.push_back({{"cmd", c.cmd}, {"args", c.args}});
  s->write_store(store_with({{"disk-window", {{"name", "calls"}, {"calls", list}}}}));
  Child& program = s->launch(TOBBIN_E2E_PATH);

  auto r = s->wait_report("disk-window", "calls", kStart);
  ASSERT_TRUE(r) << program.transcript();
  const json& results = r->body["results"];
  ASSERT_EQ(results.size(), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    const json& got = results[i];
    SCOPED_TRACE(c.cmd + " answered " + got.dump());
    switch (c.answer) {
      case Answer::null: EXPECT_EQ(got, (json{{"ok", true}, {"value", nullptr}})); break;
      // A granted listen answers with an unsigned number.
      case Answer::number: EXPECT_TRUE(got["ok"] == true && got["value"].is_number_unsigned()); break;
      case Answer::empty_list: EXPECT_EQ(got, (json{{"ok", true}, {"value", json::array()}})); break;
      case Answer::rejected:
        ASSERT_EQ(got["ok"], false);
        // A rejection passes when its error contains the listed text anywhere.
        EXPECT_NE(got["error"].get<std::string>().find(c.text), std::string::npos);
        break;
      case Answer::settles: EXPECT_TRUE(got.contains("ok")); break;
    }
  }
  // The refused setter changed nothing and the program lives on.
  EXPECT_EQ(find_windows(s->x(), "Hijacked").size(), 0u);
  // Exactly one disk window stays viewable after all the calls.
  EXPECT_EQ(viewable_windows(*s, "Tobbin"), 1u);
  EXPECT_TRUE(program.running()) << program.transcript();
}

// ---------------------------------------------------------------------------
// The end of the program and the disk window's size.

TEST_F(E2E, ClosingTheLastWindowEndsTheProgramWithCode0) {
  struct Case {
    const char* how;
    bool window_manager;
  };
  for (Case c : {Case{"window_close from the page", false}, Case{"a close request through the window manager", true}}) {
    SCOPED_TRACE(c.how);
    // Without openbox the window-manager case is left out with continue, so the other case still
    // runs.
    if (c.window_manager && !have_program("openbox")) continue;
    auto s = session(c.window_manager);
    ASSERT_TRUE(s);
    // The window-manager case gets no scenario, so its page stays open until request_close; the
    // other case's close scenario ends the window from the page.
    s->write_store(store_with(c.window_manager ? json::object() : json{{"disk-window", {{"name", "close"}}}}));
    Child& program = s->launch(TOBBIN_E2E_PATH);
    if (c.window_manager) {
      auto window = wait_window(s->x(), "Tobbin", kStart);
      ASSERT_TRUE(window) << program.transcript();
      // Waiting for ready makes the close request reach a window whose page has started.
      ASSERT_TRUE(s->wait_report("disk-window", "ready", kStart)) << program.transcript();
      ASSERT_TRUE(request_close(s->x(), window->id));
    }
    auto code = program.wait_exit(kStart);
    ASSERT_TRUE(code) << program.transcript();
    EXPECT_EQ(*code, 0) << program.transcript();
  }
}

// The tray icon's folders in the program's runtime folder.
std::set<std::string> tray_folders(const Session& s) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(s.root() / "run")) {
    std::string name = e.path().filename().string();
    // "tobbin-" plus six characters makes 13, so tobbin-Ab12Cd is taken as a tray folder and
    // tobbin-kept, 11 long, is not.
    if (name.rfind("tobbin-", 0) == 0 && name.size() == 13) out.insert(name);
  }
  return out;
}

TEST_F(E2E, StopSignalsEndTheProgramAsQuitDoesAndTheNextStartRemovesWhatKilledRunsLeft) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    auto s = session();
    ASSERT_TRUE(s);
    const fs::path run = s->root() / "run";
    // A killed run's folder, and folders that are not one.
    fs::create_directory(run / "tobbin-Ab12Cd");
    std::ofstream(run / "tobbin-Ab12Cd" / "tobbin-tray.png") << "png";
    fs::create_directory(run / "tobbin-kept");
    std::ofstream(run / "tobbin-kept" / "tobbin-tray.png") << "png";
    // Run as root, a tray-shaped folder handed to another owner must survive the start.
    const bool as_root = geteuid() == 0;
    if (as_root) {
      fs::create_directory(run / "tobbin-Ot12Hr");
      ASSERT_EQ(chown((run / "tobbin-Ot12Hr").c_str(), 65534, 65534), 0);
    }
    s->write_store(json::object());
    Child& program = s->launch(TOBBIN_E2E_PATH);
    ASSERT_TRUE(s->wait_report("disk-window", "ready", kStart)) << program.transcript();

    // The clean-up must be done by the time the page reports ready.
    std::set<std::string> folders = tray_folders(*s);
    EXPECT_FALSE(folders.count("tobbin-Ab12Cd")) << "the killed run's folder is still there";
    EXPECT_TRUE(fs::exists(run / "tobbin-kept" / "tobbin-tray.png"));
    if (as_root) {
      EXPECT_TRUE(folders.count("tobbin-Ot12Hr")) << "another user's folder was removed";
      folders.erase("tobbin-Ot12Hr");
    }
    // Only the program's own tray folder may remain, and it must hold the icon.
    ASSERT_EQ(folders.size(), 1u) << "the tray icon's folder";
    const fs::path icon_folder = run / *folders.begin();
    EXPECT_TRUE(fs::exists(icon_folder / "tobbin-tray.png"));

    // Either stop signal must end the program with code 0 and remove its tray folder, as quitting
    // does.
    ASSERT_EQ(kill(program.pid(), sig), 0);
    auto code = program.wait_exit(kStep);
    ASSERT_TRUE(code) << program.transcript();
    EXPECT_EQ(*code, 0) << program.transcript();
    EXPECT_FALSE(fs::exists(icon_folder)) << "the tray icon's folder was left";
  }
}

struct StoredSize {
  // The inode tells one replacement of the store from the next, since each save writes a new file.
  ino_t inode = 0;
  json size;
};

StoredSize stored_size(Session& s) {
  struct stat st{};
  StoredSize out;
  // If stat fails, inode stays 0, which the watch loop does not count as a write.
  if (stat(s.store_path().c_str(), &st) == 0) out.inode = st.st_ino;
  // size stays null when the store or its disk size is absent.
  if (auto doc = s.read_store(); doc && doc->contains("windowSizes")) out.size = (*doc)["windowSizes"].value("disk", json());
  return out;
}

TEST_F(E2E, ResizingDiskWindowStoresItsLogicalSizeOnceAfterThePause) {
  struct Case {
    // With GDK_SCALE 2 the physical 1200x900 is stored as the logical 600x450.
    int scale;                                  // GDK_SCALE
    std::vector<std::pair<int, int>> resizes;   // physical sizes, 100 ms apart
    json stored;                                // logical size
  };
  const std::vector<Case> cases{
      {1, {{700, 500}}, {{"width", 700}, {"height", 500}}},
      {1, {{700, 500}, {650, 450}, {720, 480}}, {{"width", 720}, {"height", 480}}},
      {2, {{1200, 900}}, {{"width", 600}, {"height", 450}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("scale " + std::to_string(c.scale) + ", " + std::to_string(c.resizes.size()) + " resizes");
    auto s = session();
    ASSERT_TRUE(s);
    s->write_store({{"windowSizes", {{"disk", {{"width", 500}, {"height", 400}}}}}});
    auto env = s->program_env();
    env.push_back("GDK_SCALE=" + std::to_string(c.scale));
    Child& program = s->launch(TOBBIN_E2E_PATH, env);
    auto window = wait_window(s->x(), "Tobbin", kStart);
    ASSERT_TRUE(window) << program.transcript();
    // The stored 500 logical pixels appear as 500 * scale physical ones.
    EXPECT_EQ(window->width, 500 * c.scale);
    ASSERT_TRUE(s->wait_report("disk-window", "ready", kStart)) << program.transcript();

    StoredSize before = stored_size(*s);
    // One xdotool run does every resize: runs of their own, started one by
    // one on a loaded machine, could fall further apart than the pause.
    std::vector<std::string> steps;
    for (std::size_t i = 0; i < c.resizes.size(); ++i) {
      // Each resize after the first waits 0.1 s inside the same xdotool run.
      if (i) steps.insert(steps.end(), {"sleep", "0.1"});
      steps.insert(steps.end(), {"windowsize", std::to_string(window->id), std::to_string(c.resizes[i].first),
                                 std::to_string(c.resizes[i].second)});
    }
    const Clock::time_point started = Clock::now();
    xdotool(*s, steps);
    // The last resize came no sooner than the sleeps before it.
    const Clock::time_point last = started + 100ms * static_cast<int>(c.resizes.size() - 1);

    // Every replacement of the store is a new file. Watch until the final
    // size is stored, then a while longer for saves that should not follow.
    std::vector<std::pair<Clock::duration, json>> writes;
    ino_t inode = before.inode;
    Clock::time_point until = last + kStep;
    bool final_seen = false;
    while (Clock::now() < until) {
      StoredSize now = stored_size(*s);
      // A changed, non-zero inode is a new save; the size seen then is recorded with its delay
      // after the last resize.
      if (now.inode != inode && now.inode != 0) {
        inode = now.inode;
        writes.emplace_back(Clock::now() - last, now.size);
        if (now.size == c.stored && !final_seen) {
          final_seen = true;
          // Once the final size is stored, watching goes on 700 ms more to catch any later save.
          until = Clock::now() + 700ms;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    std::string seen;
    for (const auto& [at, size] : writes)
      seen += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at).count()) + " ms: " +
              size.dump() + "\n";
    ASSERT_TRUE(final_seen) << "writes after the last resize:\n" << seen << program.transcript();
    // Saved once, and no sooner than the pause after the last resize.
    EXPECT_GE(writes.front().first, 500ms) << seen;
    // Several resizes in a row must still give exactly one save.
    EXPECT_EQ(writes.size(), 1u) << seen;
    EXPECT_EQ(stored_size(*s).size, c.stored);
  }
}

}  // namespace
