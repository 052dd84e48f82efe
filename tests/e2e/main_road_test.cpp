// A new user's first road through the program as it ships, by keyboard alone:
// a disk is created and named, given two addresses in a new browser window
// and a file through the file chooser, loaded, the palette switched to light
// and automatic updates switched off in GLOBAL SETTINGS, the disk ejected and
// the window closed. Between the steps the test waits for what each one
// leaves behind: the store, the files the stand-in handlers write, the screen
// and the X selection. Two shorter roads take the keys that used to go
// astray: addresses entered one after the other, and switches reached by Tab.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <tuple>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

constexpr auto kStart = 30s;
constexpr auto kStep = 15s;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

bool wait_until(const std::function<bool()>& done, Clock::duration timeout = kStep) {
  for (auto until = Clock::now() + timeout; Clock::now() < until; std::this_thread::sleep_for(50ms))
    if (done()) return true;
  return done();
}

double luminance(const unsigned char* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }

// The window on a screenshot: the median brightness, which is the page's
// ground whatever the ring, the fan and the text take of it, and how many
// pixels stand out from that ground by 100 or more.
struct Look {
  double ground = -1;
  std::size_t marks = 0;
};

std::optional<Look> look_of(Session& s, const XWindow& w) {
  auto shot = screenshot(s.x(), s.root());
  if (!shot) return std::nullopt;
  std::vector<double> values;
  for (int y = w.y; y < w.y + w.height && y < shot->height; y += 2)
    for (int x = w.x; x < w.x + w.width && x < shot->width; x += 2) values.push_back(luminance(shot->at(x, y)));
  if (values.empty()) return std::nullopt;
  Look look;
  std::vector<double> sorted = values;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  look.ground = sorted[sorted.size() / 2];
  for (double v : values) look.marks += std::abs(v - look.ground) >= 100;
  return look;
}

// Whether the Open button at the bottom right of the file chooser is
// active: its label is dark then, grey while it is insensitive.
bool open_button_active(Session& s, const XWindow& chooser) {
  auto shot = screenshot(s.x(), s.root());
  if (!shot) return false;
  double darkest = 255;
  for (int y = chooser.y + chooser.height - 40; y < chooser.y + chooser.height - 12; ++y)
    for (int x = chooser.x + chooser.width - 80; x < chooser.x + chooser.width - 15; ++x)
      if (x >= 0 && y >= 0 && x < shot->width && y < shot->height) darkest = std::min(darkest, luminance(shot->at(x, y)));
  return darkest < 100;
}

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // in the window, inclusive
};

// Where the keyboard focus ring of the light palette (#8a5a00, drawn round
// the focused control) is in the window, into `ring`: none when no control
// shows it. False when no screenshot could be taken.
bool focus_ring(Session& s, const XWindow& w, std::optional<Box>& ring) {
  auto shot = screenshot(s.x(), s.root());
  if (!shot) return false;
  Box box{w.width, w.height, -1, -1};
  int found = 0;
  for (int y = 0; y < w.height && w.y + y < shot->height; ++y)
    for (int x = 0; x < w.width && w.x + x < shot->width; ++x) {
      const unsigned char* p = shot->at(w.x + x, w.y + y);
      if (std::abs(p[0] - 0x8a) > 24 || std::abs(p[1] - 0x5a) > 24 || p[2] > 40) continue;
      ++found;
      box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x), std::max(box.y1, y)};
    }
  ring = found >= 8 ? std::optional<Box>(box) : std::nullopt;
  return true;
}

// The lines of a text, sorted.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type at = 0;
  for (auto end = text.find('\n'); end != std::string::npos; at = end + 1, end = text.find('\n', at))
    lines.push_back(text.substr(at, end - at));
  if (at < text.size()) lines.push_back(text.substr(at));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Stand-ins for the desktop's browser and text editor: each notes what it
// was asked to open in a file of its own (`opened_address`, `opened_file`).
void stand_in_openers(Session& s, const fs::path& opened_address, const fs::path& opened_file) {
  const fs::path home = s.root() / "home";
  const fs::path apps = home / ".local/share/applications";
  for (const auto& [name, marker, field, type] :
       {std::tuple{"road-browser", opened_address, "%u", "x-scheme-handler/https;x-scheme-handler/http;"},
        std::tuple{"road-editor", opened_file, "%f", "text/plain;"}}) {
    const fs::path script = s.root() / (std::string(name) + ".sh");
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + marker.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    write_file(apps / (std::string(name) + ".desktop"), "[Desktop Entry]\nType=Application\nName=" + std::string(name) +
                                                            "\nExec=" + script.string() + " " + field +
                                                            "\nMimeType=" + type + "\n");
  }
  write_file(home / ".config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=road-browser.desktop\n"
             "x-scheme-handler/http=road-browser.desktop\ntext/plain=road-editor.desktop\n");
}

class MainRoad : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xwininfo", "xdotool", "openbox", "import"})
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }

  // Each call is one xdotool run: its keys reach the window in order.
  static void keys(Session& s, const std::vector<std::string>& names) {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "30"};
    argv.insert(argv.end(), names.begin(), names.end());
    ASSERT_TRUE(run_tool(argv, s.x().tool_env())) << "xdotool key failed";
  }

  static void type(Session& s, const std::string& text) {
    ASSERT_TRUE(run_tool({"xdotool", "type", "--delay", "30", text}, s.x().tool_env(), 30s)) << "xdotool type failed";
  }

  static bool active_is(Session& s, unsigned long id) {
    auto out = run_tool({"xdotool", "getactivewindow"}, s.x().tool_env());
    return out && std::strtoul(out->c_str(), nullptr, 10) == id;
  }

  // Starts the program for a user who chose the dark palette before and has
  // no disk yet; the window once it has the keyboard and the page is up (its
  // dark layer shows the ring's text: the menu's events reach it from then
  // on; before, the window shows one colour). Empty on failure, with the
  // reason as a test failure.
  static std::optional<XWindow> start_dark(Session& s, Child*& program) {
    s.write_store({{"colorMode", "dark"}});
    program = &s.launch(TOBBIN_PATH);
    auto window = wait_window(s.x(), "Tobbin", kStart);
    if (!window) {
      ADD_FAILURE() << "no window\n" << program->transcript();
      return std::nullopt;
    }
    if (!wait_until([&] { return active_is(s, window->id); })) {
      ADD_FAILURE() << "the window did not get the keyboard";
      return std::nullopt;
    }
    std::optional<Look> look;
    if (!wait_until([&] { return (look = look_of(s, *window)) && look->ground < 20 && look->marks >= 20; }, kStart)) {
      ADD_FAILURE() << "the dark page was not painted (ground " << (look ? look->ground : -1) << ")\n"
                    << program->transcript();
      return std::nullopt;
    }
    return window;
  }

  // The store once `done` holds for it (the last one read otherwise).
  static json wait_store(Session& s, const std::function<bool(const json&)>& done) {
    json last;
    wait_until([&] {
      auto doc = s.read_store();
      if (!doc) return false;
      last = *doc;
      return done(last);
    });
    return last;
  }

  // The store's first disk (an empty object when it has none).
  static json first_disk(const json& store) {
    auto disks = store.find("disks");
    if (disks == store.end() || !disks->is_array() || disks->empty() || !(*disks)[0].is_object())
      return json::object();
    return (*disks)[0];
  }

  // A list of the first disk's launch data (an empty list when it has none).
  static json launch_list(const json& store, const char* key) {
    json launch = first_disk(store).value("launch", json::object());
    return launch.is_object() ? launch.value(key, json::array()) : json::array();
  }
};

TEST_F(MainRoad, NewUserCreatesFillsLoadsRestylesEjectsAndClosesByKeyboard) {
  Session s(/*window_manager=*/true);
  ASSERT_EQ(s.error(), "");

  const fs::path opened_address = s.root() / "browser-opened.txt";
  const fs::path opened_file = s.root() / "editor-opened.txt";
  stand_in_openers(s, opened_address, opened_file);
  // Alone in its folder, so that the chooser's completion has nothing to add.
  const fs::path notes = s.root() / "files/notes.txt";
  write_file(notes, "what to take along\n");
  const std::string address = "https://example.org/road";
  const std::string second_address = "https://example.org/again";

  Child* started = nullptr;
  auto window = start_dark(s, started);
  ASSERT_TRUE(window);
  Child& program = *started;
  std::optional<Look> look;

  // Ctrl+N: a disk named NEW DISK, opened for editing with its name field
  // focused and its name selected.
  keys(s, {"ctrl+n"});
  json store = wait_store(s, [](const json& d) { return first_disk(d).value("name", "") == "NEW DISK"; });
  ASSERT_EQ(first_disk(store).value("name", ""), "NEW DISK") << store.dump(2) << program.transcript();
  const std::string id = first_disk(store).value("id", "");
  ASSERT_TRUE(wait_until([&] { return selection_text(s.x(), "PRIMARY") == "NEW DISK"; }))
      << "the name field did not open with its name selected\n" << program.transcript();
  type(s, "Road Trip");
  keys(s, {"Return"});
  store = wait_store(s, [](const json& d) { return first_disk(d).value("name", "") == "Road Trip"; });
  ASSERT_EQ(first_disk(store).value("name", ""), "Road Trip") << store.dump(2) << program.transcript();

  // DATA: from the fan into the panel, down to NEW WINDOW, then to the new
  // window's address field.
  keys(s, {"Right", "Down", "Down", "Return"});
  auto windows = [](const json& d) { return launch_list(d, "browserWindows"); };
  store = wait_store(s, [&](const json& d) { return windows(d).size() == 1; });
  ASSERT_EQ(windows(store), (json::array({{{"name", "Window 1"}, {"urls", json::array()}}}))) << store.dump(2);
  keys(s, {"Down", "Down", "Return"});
  type(s, address);
  keys(s, {"Return"});
  store = wait_store(s, [&](const json& d) { return windows(d).size() == 1 && !windows(d)[0]["urls"].empty(); });
  ASSERT_EQ(windows(store), (json::array({{{"name", "Window 1"}, {"urls", {address}}}}))) << store.dump(2);
  // The field stays open and empty for the next address.
  type(s, second_address);
  keys(s, {"Return"});
  store = wait_store(s, [&](const json& d) { return windows(d).size() == 1 && windows(d)[0]["urls"].size() == 2; });
  ASSERT_EQ(windows(store), (json::array({{{"name", "Window 1"}, {"urls", {address, second_address}}}})))
      << store.dump(2);

  // FILES: Escape leaves the field where the highlight stays; ADD FILE opens
  // its menu on FOLDER, and the item after it asks the file chooser.
  keys(s, {"Escape", "Down", "Down", "Return", "Down", "Return"});
  auto chooser = wait_window(s.x(), "Choose File Location", kStep);
  ASSERT_TRUE(chooser) << "no file chooser\n" << program.transcript();
  ASSERT_TRUE(wait_until([&] { return active_is(s, chooser->id); })) << "the file chooser did not get the keyboard";
  // Enter opens the typed file only once the chooser has taken it in: until
  // then its Open button is insensitive and Enter does nothing.
  keys(s, {"ctrl+l"});
  type(s, notes.string());
  ASSERT_TRUE(wait_until([&] { return open_button_active(s, *chooser); })) << "the chooser's Open button stayed grey";
  keys(s, {"Return"});
  auto files = [](const json& d) { return launch_list(d, "externalFiles"); };
  store = wait_store(s, [&](const json& d) { return !files(d).empty(); });
  ASSERT_EQ(files(store), (json::array({{{"kind", "file"}, {"name", "notes.txt"}, {"path", notes.string()}}})))
      << store.dump(2) << program.transcript();

  // Load: from the panel back to the fan, Enter on the disk's card.
  ASSERT_TRUE(wait_until([&] { return active_is(s, window->id); })) << "the window did not get the keyboard back";
  keys(s, {"Left", "Return"});
  // The browser is asked once an address, in either order.
  const std::vector<std::string> both = sorted_lines(address + "\n" + second_address + "\n");
  ASSERT_TRUE(wait_until([&] { return sorted_lines(read_file(opened_address)) == both; }))
      << "browser: " << read_file(opened_address) << program.transcript();
  ASSERT_TRUE(wait_until([&] { return read_file(opened_file) == notes.string() + "\n"; }))
      << "editor: " << read_file(opened_file) << program.transcript();
  store = wait_store(s, [&](const json& d) { return first_disk(d).value("openCount", 0) == 1; });
  EXPECT_EQ(first_disk(store).value("openCount", 0), 1) << store.dump(2);
  EXPECT_EQ(store.value("currentDiskId", json()), id) << store.dump(2);

  // GLOBAL SETTINGS: Escape closes DATA, Right leaves the fan for the ring
  // and goes on to GLOBAL SETTINGS, Enter opens it on its first colour mode
  // (SYSTEM); Right moves to LIGHT.
  keys(s, {"Escape", "Right", "Right", "Return", "Right", "Return"});
  store = wait_store(s, [](const json& d) { return d.value("colorMode", "") == "light"; });
  EXPECT_EQ(store.value("colorMode", ""), "light") << store.dump(2);
  EXPECT_TRUE(wait_until([&] { return (look = look_of(s, *window)) && look->ground > 200; }))
      << "the page did not turn pale (ground " << (look ? look->ground : -1) << ")";

  // The updates switch, which only Tab reaches: Escape twice closes the
  // panel, a third closes the fan and puts the focus on DISKS; Shift+Tab
  // goes back to GLOBAL SETTINGS, whose Enter opens it; Down gives its panel
  // the keyboard. Tab goes on from the node through DISKS, the hub, the
  // panel's close control, three colour modes, three text sizes and ADD APP
  // to the switch, whose own Space turns it off while the panel's highlight
  // is on a colour mode.
  keys(s, {"Escape", "Escape", "Escape", "shift+Tab", "Return", "Down"});
  keys(s, std::vector<std::string>(11, "Tab"));
  keys(s, {"space"});
  store = wait_store(s, [](const json& d) { return d.value("autoUpdates", true) == false; });
  EXPECT_EQ(store.value("autoUpdates", true), false) << store.dump(2);
  EXPECT_EQ(store.value("colorMode", ""), "light") << store.dump(2);

  // Eject: Escape twice closes the panel; with the fan closed, Left and
  // Enter open it again, Escape closes it and puts the focus on DISKS,
  // whose Enter opens the fan again. Backwards from
  // there the focus goes to GLOBAL SETTINGS and the three window buttons,
  // leaves the page, and comes back at its end: SWEEP, then EJECT. Leaving
  // the page is a trip through the window that a key sent too soon would
  // overtake, so each step waits for the focus ring to arrive where it goes.
  keys(s, {"Escape", "Escape", "Left", "Return", "Escape", "Return"});
  const int w = window->width, h = window->height;
  auto mid_x = [](const Box& b) { return (b.x0 + b.x1) / 2; };
  auto mid_y = [](const Box& b) { return (b.y0 + b.y1) / 2; };
  const std::vector<std::pair<const char*, std::function<bool(const std::optional<Box>&, const std::optional<Box>&)>>>
      steps{
          {"GLOBAL SETTINGS",  // the ring's right node, 158 pixels right of the window's centre
           [&](auto& r, auto&) { return r && std::abs(mid_x(*r) - (w / 2 + 158)) < 30 && std::abs(mid_y(*r) - h / 2) < 30; }},
          {"close", [&](auto& r, auto&) { return r && r->y1 < 40 && mid_x(*r) > w - 60; }},
          {"full screen", [&](auto& r, auto& last) { return r && r->y1 < 40 && mid_x(*r) < mid_x(*last); }},
          {"minimize", [&](auto& r, auto& last) { return r && r->y1 < 40 && mid_x(*r) < mid_x(*last); }},
          {"nothing: the page is left", [&](auto& r, auto&) { return !r; }},
          {"SWEEP", [&](auto& r, auto&) { return r && r->y0 > h - 40; }},
          {"EJECT", [&](auto& r, auto& last) { return r && r->y0 > h - 40 && mid_x(*r) < mid_x(*last); }},
      };
  std::optional<Box> last;
  for (const auto& [where, is] : steps) {
    keys(s, {"shift+Tab"});
    std::optional<Box> ring;
    ASSERT_TRUE(wait_until([&] { return focus_ring(s, *window, ring) && is(ring, last); }))
        << "the focus did not reach " << where << " (ring "
        << (ring ? std::to_string(ring->x0) + "," + std::to_string(ring->y0) + " " + std::to_string(ring->x1) + "," +
                       std::to_string(ring->y1)
                 : std::string("none"))
        << ")";
    last = ring;
  }
  keys(s, {"Return"});
  store = wait_store(s, [](const json& d) { return d.value("currentDiskId", json()).is_null(); });
  EXPECT_TRUE(store.value("currentDiskId", json()).is_null()) << store.dump(2) << program.transcript();

  // Escape closes the fan, and with nothing open, the window: the program ends.
  keys(s, {"Escape", "Escape"});
  auto code = program.wait_exit(kStep);
  ASSERT_TRUE(code) << "the window did not close\n" << program.transcript();
  EXPECT_EQ(*code, 0) << program.transcript();

  // Loaded once; nothing more opened after the load.
  EXPECT_EQ(sorted_lines(read_file(opened_address)), both);
  EXPECT_EQ(read_file(opened_file), notes.string() + "\n");
  for (const auto& l : program.err_lines())
    EXPECT_EQ(l.text.find("[tobbin] JS error"), std::string::npos) << l.text;
}

// Addresses typed and entered one after the other in a new window's add
// field: each Enter keeps the field open and empty for the next, and none
// of them reaches the fan, which would load the disk and open its sites.
TEST_F(MainRoad, AddressesEnteredOneAfterTheOtherAreAllKeptAndNothingLoads) {
  Session s(/*window_manager=*/true);
  ASSERT_EQ(s.error(), "");
  const fs::path opened_address = s.root() / "browser-opened.txt";
  const fs::path opened_file = s.root() / "editor-opened.txt";
  stand_in_openers(s, opened_address, opened_file);
  const std::vector<std::string> addresses{"https://one.example.org/", "https://two.example.org/",
                                           "https://three.example.org/"};

  Child* started = nullptr;
  auto window = start_dark(s, started);
  ASSERT_TRUE(window);
  Child& program = *started;

  // A new disk, named, open for editing; NEW WINDOW, then its add field.
  keys(s, {"ctrl+n"});
  json store = wait_store(s, [](const json& d) { return first_disk(d).value("name", "") == "NEW DISK"; });
  ASSERT_TRUE(wait_until([&] { return selection_text(s.x(), "PRIMARY") == "NEW DISK"; })) << program.transcript();
  type(s, "Sites");
  keys(s, {"Return"});
  store = wait_store(s, [](const json& d) { return first_disk(d).value("name", "") == "Sites"; });
  ASSERT_EQ(first_disk(store).value("name", ""), "Sites") << store.dump(2);
  keys(s, {"Right", "Down", "Down", "Return"});
  auto urls = [](const json& d) {
    json windows = launch_list(d, "browserWindows");
    return windows.size() == 1 ? windows[0].value("urls", json::array()) : json();
  };
  store = wait_store(s, [&](const json& d) { return urls(d) == json::array(); });
  ASSERT_EQ(urls(store), json::array()) << store.dump(2);
  keys(s, {"Down", "Down", "Return"});

  // Two addresses, each ended by Enter; then Escape leaves the field, Enter
  // goes back into it (the highlight stayed on it), and a third follows.
  type(s, addresses[0]);
  keys(s, {"Return"});
  type(s, addresses[1]);
  keys(s, {"Return"});
  store = wait_store(s, [&](const json& d) { return urls(d).size() == 2; });
  ASSERT_EQ(urls(store), (json{addresses[0], addresses[1]})) << store.dump(2) << program.transcript();
  keys(s, {"Escape", "Return"});
  type(s, addresses[2]);
  keys(s, {"Return"});
  store = wait_store(s, [&](const json& d) { return urls(d).size() == 3; });
  EXPECT_EQ(urls(store), (json{addresses[0], addresses[1], addresses[2]})) << store.dump(2);

  // Nothing was loaded: the disk was never opened, no site reached the
  // browser, and no disk is the current one.
  EXPECT_EQ(first_disk(store).value("openCount", 0), 0) << store.dump(2);
  EXPECT_TRUE(store.value("currentDiskId", json()).is_null()) << store.dump(2);
  EXPECT_FALSE(fs::exists(opened_address)) << read_file(opened_address);
  for (const auto& l : program.err_lines())
    EXPECT_EQ(l.text.find("[tobbin] JS error"), std::string::npos) << l.text;
}

// GLOBAL SETTINGS with the keyboard in its panel, its highlight on the
// first colour mode: the switches, which only Tab reaches, take their own
// Space and Enter; the highlighted colour mode is left alone.
TEST_F(MainRoad, SwitchesReachedByTabTakeTheirOwnKeysWhileThePanelHasTheKeyboard) {
  Session s(/*window_manager=*/true);
  ASSERT_EQ(s.error(), "");
  Child* started = nullptr;
  auto window = start_dark(s, started);
  ASSERT_TRUE(window);
  Child& program = *started;

  // Ctrl+N, once the page has started: a new disk with its name field open
  // (kept by Enter) and DATA open. Escape closes DATA, a second the fan,
  // which puts the focus on DISKS; Shift+Tab goes to GLOBAL SETTINGS, Enter
  // opens it, Down gives its panel the keyboard on SYSTEM. Eleven Tabs:
  // DISKS, the hub, the panel's close control, three colour modes, three
  // text sizes, ADD APP and the updates switch.
  keys(s, {"ctrl+n"});
  ASSERT_TRUE(wait_until([&] { return selection_text(s.x(), "PRIMARY") == "NEW DISK"; })) << program.transcript();
  keys(s, {"Return", "Escape", "Escape", "shift+Tab", "Return", "Down"});
  keys(s, std::vector<std::string>(11, "Tab"));
  keys(s, {"space"});
  json store = wait_store(s, [](const json& d) { return d.value("autoUpdates", true) == false; });
  EXPECT_EQ(store.value("autoUpdates", true), false) << store.dump(2) << program.transcript();
  // CHECK NOW and PRERELEASE, then the warnings switch, by Enter.
  keys(s, {"Tab", "Tab", "Tab", "Return"});
  store = wait_store(s, [](const json& d) { return d.value("hideCloseAppsWarningOnEject", false) == true; });
  EXPECT_EQ(store.value("hideCloseAppsWarningOnEject", false), true) << store.dump(2) << program.transcript();
  EXPECT_EQ(store.value("colorMode", ""), "dark") << store.dump(2);
  for (const auto& l : program.err_lines())
    EXPECT_EQ(l.text.find("[tobbin] JS error"), std::string::npos) << l.text;
}

}  // namespace
