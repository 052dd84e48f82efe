// The GTK shell's application menu, tray and disk-menu shortcut, on a
// private X server (and a private session bus without any tray host).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include "gtk_test_support.hpp"
#include <gio/gdesktopappinfo.h>

#include "platform/installed_apps_gio.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/native_menus.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::MenuItem;
using shell::gtk::GtkApp;
using namespace gtk_test;

// A folder of this test process's own, removed with all it holds.
struct ScratchDir {
  explicit ScratchDir(const std::string& name)
      : path(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {}
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// One X server (and bus) per test process: GTK opens its display once.
class Desktop : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!testkit::have_program("Xvfb")) {
      missing_ = "Xvfb is not installed";
      return;
    }
    if (!testkit::have_program("xdotool")) {
      missing_ = "xdotool is not installed";
      return;
    }
    testkit::XServer::Options options;
    options.screen = "640x480x24";
    std::string error;
    x_ = testkit::XServer::start(fs::temp_directory_path(), options, error);
    if (!x_) {
      missing_ = "Xvfb did not start: " + error;
      return;
    }
    ::setenv("DISPLAY", x_->display().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // Never the desktop's own bus: a bus of ours where no tray host listens.
    std::string bus = "unix:path=/nonexistent/tobbin-test-bus";
    if (testkit::have_program("dbus-daemon")) {
      bus_ = testkit::Child::start({"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                                   testkit::current_environment());
      if (bus_) {
        auto address = bus_->wait_out_line([](const std::string& line) { return !line.empty(); }, 20s);
        if (address) bus = address->text;
      }
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    // What GTK, WebKit and Mesa keep for the user (the files a file dialog
    // chose, caches) goes to a folder of ours, set before they read where.
    // A death test's child keeps its parent's, which the parent removes.
    if (!std::getenv("TOBBIN_GTK_TEST_USER_DIRS")) {
      owns_user_dirs_ = true;
      fs::create_directories(user_dirs_);
      ::setenv("TOBBIN_GTK_TEST_USER_DIRS", user_dirs_.c_str(), 1);
      for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        ::setenv(name, (user_dirs_ / name).c_str(), 1);
      ::setenv("GSETTINGS_BACKEND", "memory", 1);
    }
    if (!gtk_init_check(nullptr, nullptr)) missing_ = "GTK could not open the display";
  }
  void TearDown() override {
    bus_.reset();
    x_.reset();
    std::error_code ec;
    if (owns_user_dirs_) fs::remove_all(user_dirs_, ec);
  }
  static std::optional<std::string> missing_;

 private:
  std::unique_ptr<testkit::XServer> x_;
  std::unique_ptr<testkit::Child> bus_;
  fs::path user_dirs_ = fs::temp_directory_path() / ("tobbin-gtk-user-" + std::to_string(::getpid()));
  bool owns_user_dirs_ = false;
};
std::optional<std::string> Desktop::missing_;
const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new Desktop);


// Handles everything the X server has sent so far.
void settle() {
  gdk_display_sync(gdk_display_get_default());
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

void xdotool(const std::vector<std::string>& args) {
  std::string command = "/usr/bin/xdotool";
  for (const auto& a : args) command += " " + a;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

MenuItem standard(MenuItem::Standard which) {
  MenuItem m;
  m.kind = MenuItem::Kind::standard;
  m.standard = which;
  return m;
}

MenuItem separator() {
  MenuItem m;
  m.kind = MenuItem::Kind::separator;
  return m;
}

struct MenuRun {
  std::vector<std::string> xdotool;  // what the user does once the menu shows
  std::vector<std::string> chosen;
};
struct MenuWatch {
  GtkMenu* menu;
  const MenuRun* run;
  std::optional<std::pair<int, int>> origin;  // where the menu showed
  bool cancelled = false;
};

// Acts once the menu is up, from a process of its own.
gboolean type_into_menu(gpointer data) {
  auto* w = static_cast<MenuWatch*>(data);
  if (w->origin || !gtk_widget_get_mapped(GTK_WIDGET(w->menu))) return G_SOURCE_CONTINUE;
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(w->menu))), &x, &y);
  w->origin = std::make_pair(x, y);
  std::vector<std::string> argv = {"/usr/bin/xdotool"};
  argv.insert(argv.end(), w->run->xdotool.begin(), w->run->xdotool.end());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  GPid pid = 0;
  if (g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr))
    g_child_watch_add(pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
  return G_SOURCE_CONTINUE;
}

gboolean cancel_menu(gpointer data) {
  auto* w = static_cast<MenuWatch*>(data);
  w->cancelled = true;
  gtk_menu_shell_cancel(GTK_MENU_SHELL(w->menu));
  return G_SOURCE_REMOVE;
}

class GtkShell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Desktop::missing_) GTEST_SKIP() << *Desktop::missing_;
    shell::gtk::ShellConfig config;
    config.asset = [this](std::string_view) -> std::optional<std::pair<std::string, std::string>> {
      return std::make_pair(page, std::string("text/html"));
    };
    config.command_allowed = [](std::string_view, bool, std::string_view) { return false; };
    config.icon_rgba.assign(32 * 32 * 4, '\x80');
    app = std::make_unique<GtkApp>(std::move(config));
    app->set_menu_event_handler([this](const std::string& id) { chosen.push_back(id); });
  }
  void TearDown() override {
    if (!app) return;
    // The windows go first, as in the program: closing the last one ends
    // the main loop.
    if (!app->windows().empty())
      app->run([this] {
        for (GtkWindow* w : app->app_menus().windows()) gtk_widget_destroy(GTK_WIDGET(w));
      });
    settle();  // work the app posted must not outlive it
    app.reset();
  }

  GtkWindow* open_window(const std::string& label) {
    shell::WindowSpec spec;
    spec.label = label;
    spec.page = "index.html";
    spec.width = 300;
    spec.height = 200;
    std::string error;
    EXPECT_TRUE(app->create_window(spec, error)) << error;
    auto windows = app->app_menus().windows();
    return windows.empty() ? nullptr : windows.back();
  }

  // The titles of a window's application menu.
  std::vector<std::string> menu_titles(GtkWindow* window) {
    std::vector<std::string> titles;
    GtkMenu* menu = app->app_menus().menu_of(window);
    if (!menu) return titles;
    GList* tops = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* t = tops; t; t = t->next) {
      EXPECT_FALSE(gtk_menu_item_get_use_underline(GTK_MENU_ITEM(t->data)));
      titles.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(t->data)));
    }
    g_list_free(tops);
    return titles;
  }

  // The text of a script's value in the window's page; none when the script
  // failed or did not answer.
  std::optional<std::string> page_value(GtkWindow* window, const char* script) {
    struct Answer {
      bool done = false;
      std::optional<std::string> text;
    };
    // Shared with the callback, which may come after a failed wait.
    auto* answer = new std::shared_ptr<Answer>(std::make_shared<Answer>());
    auto mine = *answer;
    webkit_web_view_evaluate_javascript(
        app->app_menus().view_of(window), script, -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* a = static_cast<std::shared_ptr<Answer>*>(data);
          if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
            gchar* text = jsc_value_to_string(v);
            (*a)->text = text ? text : "";
            g_free(text);
            g_object_unref(v);
          }
          (*a)->done = true;
          delete a;
        },
        answer);
    pump_until([&] { return mine->done; });
    return mine->text;
  }

  // Waits until the script's value in the page is `expected`; the last value
  // seen otherwise.
  std::optional<std::string> wait_page_value(GtkWindow* window, const char* script, const std::string& expected) {
    std::optional<std::string> seen;
    pump_until([&] {
      seen = page_value(window, script);
      return seen == expected;
    });
    return seen;
  }

  void make_tray() {
    shell::TraySpec spec;
    spec.id = "tobbin-tray";
    spec.tooltip = "Tobbin";
    spec.menu = {own("tray-no-disks", "No Disks", "", false), separator(), own("tray-show", "Show Tobbin")};
    ASSERT_FALSE(app->create_tray_icon(spec));
  }

  std::unique_ptr<GtkApp> app;
  std::vector<std::string> chosen;
  std::string page = "<!DOCTYPE html><p>test</p>";
};

// openbox for the tests that need a window manager (focus, minimize), with
// a home of its own.
class WindowManager {
 public:
  WindowManager() : home_(fs::temp_directory_path() / ("tobbin-gtk-wm-" + std::to_string(::getpid()))) {
    fs::create_directories(home_);
    std::vector<std::string> env;
    for (const char* name : {"DISPLAY", "PATH"})
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    env.push_back("HOME=" + home_.string());
    env.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (home_ / "cache").string());
    // It manages the screen once it has named itself on the root window,
    // where a manager of an earlier test may have left its name.
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    XDeleteProperty(x, DefaultRootWindow(x), check);
    XSync(x, False);
    wm_ = testkit::Child::start({"openbox", "--sm-disable"}, env);
    ready_ = pump_until([x, check] {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, left = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format, &items, &left,
                         &data);
      if (data) XFree(data);
      return items == 1;
    });
  }
  ~WindowManager() {
    wm_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  bool ready() const { return ready_; }

 private:
  fs::path home_;
  std::unique_ptr<testkit::Child> wm_;
  bool ready_ = false;
};

bool iconified(GtkWindow* window) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
  return w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// Asks the window manager to give a window the keyboard, and waits for it.
// (Not through xdotool: the manager hands the focus over through the client,
// which must keep running its loop meanwhile.)
void activate(GtkWindow* window) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
  ASSERT_TRUE(w);
  // Once the manager has mapped it; a request it got while it was still
  // placing the window may be dropped, so it is repeated.
  ASSERT_TRUE(pump_until([&] { return (gdk_window_get_state(w) & GDK_WINDOW_STATE_WITHDRAWN) == 0; }));
  bool active = false;
  for (int attempt = 0; attempt < 15 && !active; ++attempt) {
    gtk_window_present_with_time(window, gdk_x11_get_server_time(w));
    active = pump_until([&] { return gtk_window_is_active(window) != FALSE; }, 1000);
  }
  EXPECT_TRUE(active) << "the window did not take the keyboard";
}

TEST(AcceleratorSyntax, ReadsModifiersAndKeys) {
  struct Case {
    const char* text;
    guint key;
    unsigned modifiers;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Alt+Ctrl+F", GDK_KEY_f, GDK_CONTROL_MASK | GDK_MOD1_MASK},
      {"CmdOrCtrl+,", GDK_KEY_comma, GDK_CONTROL_MASK},
      {"CmdOrCtrl+N", GDK_KEY_n, GDK_CONTROL_MASK},
      {"ctrl+shift+z", GDK_KEY_z, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"Super+F12", GDK_KEY_F12, GDK_SUPER_MASK},
      {"Alt+PageDown", GDK_KEY_Page_Down, GDK_MOD1_MASK},
      {"Ctrl+Plus", GDK_KEY_plus, GDK_CONTROL_MASK},
  };
  for (const auto& c : cases) {
    shell::gtk::Accelerator acc;
    auto error = shell::gtk::parse_accelerator(c.text, acc);
    EXPECT_FALSE(error) << c.text << ": " << *error;
    EXPECT_EQ(acc.key, c.key) << c.text;
    EXPECT_EQ(static_cast<unsigned>(acc.modifiers), c.modifiers) << c.text;
  }
  for (const char* bad : {"", "Ctrl+", "Ctrl", "Ctrl+Nope", "Ctrl++", "N+Ctrl", "Ctrl+F25", "Ctrl+A+B"}) {
    shell::gtk::Accelerator acc;
    EXPECT_TRUE(shell::gtk::parse_accelerator(bad, acc)) << '"' << bad << "\" was accepted";
  }
}

TEST(GpuRenderNode, OnlyARenderNodeTheProcessCanOpenCounts) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    bool folder;
    bool expected;
  };
  const Case cases[] = {
      {"no folder", {}, false, false},
      {"an empty folder", {}, true, false},
      {"a display card without a render node", {"card0"}, true, false},
      {"a render node beside the card", {"card0", "renderD128"}, true, true},
  };
  ScratchDir scratch("tobbin-gtk-dri");
  const fs::path& dir = scratch.path;
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::path folder = dir / "dri";
    if (c.folder) fs::create_directories(folder);
    for (const std::string& name : c.files) std::ofstream(folder / name).put('\0');
    EXPECT_EQ(shell::gtk::gpu_render_node_available(folder.string()), c.expected) << c.what;
  }
}

TEST(Painting, CpuPaintingForWebKitOnlyWithoutAGpu) {
  const auto cpu = shell::gtk::choose_painting(/*gpu=*/false);
  EXPECT_TRUE(cpu.software_gl);
  const std::vector<std::pair<std::string, std::string>> asked = {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}};
  EXPECT_EQ(cpu.environment, asked);
  const auto gpu = shell::gtk::choose_painting(/*gpu=*/true);
  EXPECT_FALSE(gpu.software_gl);
  EXPECT_TRUE(gpu.environment.empty()) << "with a GPU WebKit keeps its defaults";
}

// The shell, made once threads may run, follows the painting main chose and
// writes nothing into the environment itself.
TEST_F(GtkShell, ViewsFollowThePaintingChosenBeforeTheShellWhichSetsNoEnvironment) {
  testkit::EnvVar unset("WEBKIT_SKIA_ENABLE_CPU_RENDERING", std::nullopt);
  for (bool software : {false, true}) {
    SCOPED_TRACE(software ? "without a GPU" : "with a GPU");
    TearDown();
    shell::gtk::ShellConfig config;
    config.asset = [this](std::string_view) -> std::optional<std::pair<std::string, std::string>> {
      return std::make_pair(page, std::string("text/html"));
    };
    config.command_allowed = [](std::string_view, bool, std::string_view) { return false; };
    config.software_gl = software;
    app = std::make_unique<GtkApp>(std::move(config));
    EXPECT_EQ(app->software_gl(), software);
    GtkWindow* window = open_window("disk-window");
    ASSERT_TRUE(window);
    WebKitSettings* settings = webkit_web_view_get_settings(app->app_menus().view_of(window));
    EXPECT_EQ(webkit_settings_get_enable_2d_canvas_acceleration(settings) != FALSE, !software);
    EXPECT_EQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), nullptr);
  }
}

TEST(TextFieldMenu, KeepsEditingItemsWithTidySeparatorsAndNothingThatNavigates) {
  using shell::gtk::ContextMenuEntry;
  const ContextMenuEntry sep{WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, true};
  auto item = [](WebKitContextMenuAction action) { return ContextMenuEntry{action}; };
  const auto back = item(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK), forward = item(WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD),
             stop = item(WEBKIT_CONTEXT_MENU_ACTION_STOP), reload = item(WEBKIT_CONTEXT_MENU_ACTION_RELOAD),
             inspect = item(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT),
             cut = item(WEBKIT_CONTEXT_MENU_ACTION_CUT), copy = item(WEBKIT_CONTEXT_MENU_ACTION_COPY),
             paste = item(WEBKIT_CONTEXT_MENU_ACTION_PASTE), del = item(WEBKIT_CONTEXT_MENU_ACTION_DELETE),
             all = item(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL),
             methods = item(WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS),
             guess = item(WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS),
             learn = item(WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING),
             open_link = item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK),
             new_window = item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW),
             unicode = item(WEBKIT_CONTEXT_MENU_ACTION_UNICODE),
             spelling = item(WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION);
  struct Case {
    const char* what;
    std::vector<ContextMenuEntry> items;
    std::vector<bool> kept;
  };
  const Case cases[] = {
      {"the edit menu whole", {cut, copy, paste, del, sep, all, sep, methods}, {1, 1, 1, 1, 1, 1, 1, 1}},
      {"navigation only", {back, forward, stop, reload}, {0, 0, 0, 0}},
      {"navigation before and the inspector after",
       {back, forward, stop, reload, sep, cut, copy, paste, sep, inspect},
       {0, 0, 0, 0, 0, 1, 1, 1, 0, 0}},
      {"one separator where two met", {cut, sep, reload, sep, paste}, {1, 1, 0, 0, 1}},
      {"spelling first, with its submenu", {guess, sep, learn, spelling, sep, cut}, {1, 1, 1, 1, 1, 1}},
      {"a submenu kept, an item of no known kind not", {cut, sep, unicode, item(WEBKIT_CONTEXT_MENU_ACTION_CUSTOM)},
       {1, 1, 1, 0}},
      {"a link in the field", {open_link, new_window, sep, cut, copy}, {0, 0, 0, 1, 1}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::gtk::kept_edit_menu_items(c.items), c.kept) << c.what;
}

// The menu WebKit has popped up over a view, if one shows.
GtkMenu* shown_context_menu() {
  GtkMenu* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t && !found; t = t->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
    if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) found = GTK_MENU(child);
  }
  g_list_free(tops);
  return found;
}

// The labels of a menu's items, without their mnemonic marks.
std::vector<std::string> menu_labels(GtkMenu* menu) {
  std::vector<std::string> labels;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* i = items; i; i = i->next) {
    if (!GTK_IS_MENU_ITEM(i->data)) continue;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
    if (!label) continue;
    std::string text(label);
    std::erase(text, '_');
    labels.push_back(text);
  }
  g_list_free(items);
  return labels;
}

// A right click on the page opens no menu of the view's own (whose Reload
// would start the page over) except in a text field, where the edit menu
// shows; the page's own handling of a right click still gets it.
TEST_F(GtkShell, RightClickOpensTheEditMenuOnlyInATextField) {
  page = "<!DOCTYPE html><style>body{margin:0}#f,#card{position:absolute;left:10px;width:120px;height:30px}"
         "#f{top:10px}#card{top:60px;background:#888}p{position:absolute;left:160px;top:10px;margin:0}</style>"
         "<input id=f value=tobbin><div id=card></div><p>words</p><script>let n = 0;"
         "addEventListener('contextmenu', () => { document.title = 'menu ' + ++n; });"
         "document.getElementById('card').addEventListener('contextmenu', e => e.preventDefault());</script>";
  GtkWindow* window = open_window("disk-window");
  ASSERT_TRUE(window);
  ASSERT_EQ(wait_page_value(window, "document.readyState", "complete"), "complete");
  WebKitWebView* view = app->app_menus().view_of(window);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)); }));
  int left = 0, top = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &left, &top);

  struct Spot {
    const char* what;
    int x, y;
    bool menu;
  };
  const Spot spots[] = {
      {"the page's ground", 250, 150, false},
      {"text", 170, 18, false},
      {"a text field", 40, 25, true},
      {"a card whose page opens its own menu", 40, 75, false},
      {"the page's ground after the menu", 250, 150, false},
  };
  int clicks = 0;
  for (const Spot& spot : spots) {
    SCOPED_TRACE(spot.what);
    xdotool({"mousemove", std::to_string(left + spot.x), std::to_string(top + spot.y), "click", "3"});
    const std::string title = "menu " + std::to_string(++clicks);
    ASSERT_EQ(wait_page_value(window, "document.title", title), title) << "the page did not get the right click";
    if (spot.menu) {
      ASSERT_TRUE(pump_until([] { return shown_context_menu() != nullptr; })) << "no edit menu";
      GtkMenu* menu = shown_context_menu();
      const auto labels = menu_labels(menu);
      for (const char* kept : {"Cut", "Copy", "Paste", "Select All"})
        EXPECT_NE(std::find(labels.begin(), labels.end(), kept), labels.end()) << kept << " in "
                                                                               << ::testing::PrintToString(labels);
      // WebKit fills its submenus (Insert Unicode Control Character) with
      // items of no stock action: they stay whole.
      std::size_t submenus = 0;
      GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
      for (GList* i = items; i; i = i->next) {
        GtkWidget* sub = GTK_IS_MENU_ITEM(i->data) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(i->data)) : nullptr;
        if (sub) {
          ++submenus;
          EXPECT_FALSE(menu_labels(GTK_MENU(sub)).empty()) << "an emptied submenu";
        }
      }
      g_list_free(items);
      EXPECT_GE(submenus, 1u) << ::testing::PrintToString(labels);
      for (const char* gone : {"Back", "Forward", "Stop", "Reload", "Inspect Element"})
        EXPECT_EQ(std::find(labels.begin(), labels.end(), gone), labels.end()) << gone;
      gtk_menu_shell_cancel(GTK_MENU_SHELL(menu));
      EXPECT_TRUE(pump_until([] { return shown_context_menu() == nullptr; }));
    } else {
      // WebKit asks for its menu after the page's event and before it answers
      // a script that follows: once that answer is in, a menu would show.
      ASSERT_TRUE(page_value(window, "1"));
      settle();
      EXPECT_EQ(shown_context_menu(), nullptr);
    }
  }
  EXPECT_EQ(page_value(window, "document.getElementById('f').value"), "tobbin");
}

// The real shell checks its thread contract in every build: an operation
// that belongs to the main thread aborts elsewhere, naming itself, and a
// dialog is never asked from the main thread (it would wait on itself).
TEST_F(GtkShell, EachBreachOfTheThreadContractAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto elsewhere = [](const std::function<void()>& op) { std::thread(op).join(); };
  const struct {
    const char* operation;
    bool needs_main_thread;
    std::function<void(GtkApp&, shell::Window&)> run;
  } breaches[] = {
      {"Window::focus", true, [&](GtkApp&, shell::Window& w) { elsewhere([&] { w.focus(); }); }},
      {"Window::inner_size", true, [&](GtkApp&, shell::Window& w) { elsewhere([&] { (void)w.inner_size(); }); }},
      {"App::windows", true, [&](GtkApp& a, shell::Window&) { elsewhere([&] { (void)a.windows(); }); }},
      {"App::set_app_menu", true, [&](GtkApp& a, shell::Window&) { elsewhere([&] { (void)a.set_app_menu({}); }); }},
      {"App::set_tray_menu", true,
       [&](GtkApp& a, shell::Window&) { elsewhere([&] { (void)a.set_tray_menu("tobbin-tray", {}); }); }},
      {"App::register_disk_menu_shortcut", true,
       [&](GtkApp& a, shell::Window&) { elsewhere([&] { (void)a.register_disk_menu_shortcut({}); }); }},
      {"App::ask", false, [](GtkApp& a, shell::Window&) { (void)a.ask({}); }},
  };
  ASSERT_TRUE(open_window("contract"));
  auto window = app->window("contract");
  ASSERT_TRUE(window);
  for (const auto& b : breaches) {
    std::string expected = std::string("thread contract broken: ") + b.operation + " called " +
                           (b.needs_main_thread ? "off" : "on") + " the main thread";
    EXPECT_DEATH(b.run(*app, *window), expected);
  }
}

TEST_F(GtkShell, AppMenuIsReplacedInEveryWindowWithItsAccelerators) {
  GtkWindow* first = open_window("first");
  ASSERT_TRUE(first);
  shell::MenuBar a = {{"File", {own("a", "Old", "CmdOrCtrl+N")}}};
  shell::MenuBar b = {{"File_Menu", {own("b", "New_Disk", "CmdOrCtrl+N"), separator(),
                                     standard(MenuItem::Standard::close_window)}}};
  ASSERT_FALSE(app->set_app_menu(a));
  ASSERT_FALSE(app->set_app_menu(b));

  // The page has the whole window: the view is its one child, the menu is
  // nowhere in it and never shows.
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(first));
  ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(child));
  EXPECT_TRUE(pump_until([&] {
    return gtk_widget_get_mapped(child) && gtk_widget_get_allocated_height(child) == 200 &&
           gtk_widget_get_allocated_width(child) == 300;
  })) << "the view is " << gtk_widget_get_allocated_width(child) << " x " << gtk_widget_get_allocated_height(child);
  GtkMenu* menu = app->app_menus().menu_of(first);
  ASSERT_TRUE(menu);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(menu)));
  // Labels are plain: the underscore stays.
  EXPECT_EQ(menu_titles(first), std::vector<std::string>{"File_Menu"});

  // Only the current menu's accelerator answers.
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(first), GDK_KEY_n, GDK_CONTROL_MASK));
  EXPECT_EQ(chosen, std::vector<std::string>{"b"});

  // A faulty menu keeps the one before.
  shell::MenuBar faulty = {{"File", {own("c", "Broken", "CmdOrCtrl+Nope")}}};
  auto error = app->set_app_menu(faulty);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("Nope"), std::string::npos) << *error;
  chosen.clear();
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(first), GDK_KEY_n, GDK_CONTROL_MASK));
  EXPECT_EQ(chosen, std::vector<std::string>{"b"});
  EXPECT_EQ(menu_titles(first), std::vector<std::string>{"File_Menu"});
  // The same menu again rebuilds nothing.
  ASSERT_FALSE(app->set_app_menu(b));
  EXPECT_EQ(app->app_menus().menu_of(first), menu);

  // A window opened later gets the menu too; Close Window closes that one.
  GtkWindow* second = open_window("second");
  ASSERT_TRUE(second);
  EXPECT_EQ(menu_titles(second), std::vector<std::string>{"File_Menu"});
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(second), GDK_KEY_w, GDK_CONTROL_MASK));
  EXPECT_TRUE(pump_until([&] { return app->window("second") == nullptr; }));
  EXPECT_TRUE(app->window("first"));
}

// The menu as the program builds it, with the keys a user presses: the
// standard items act on the focused window and its page, the own items
// reach the menu handler.
shell::MenuBar program_menu() {
  using S = MenuItem::Standard;
  return {{"Tobbin", {own("about", "About Tobbin"), separator(), own("preferences", "Global Settings\u2026", "CmdOrCtrl+,"),
                      standard(S::hide), standard(S::quit)}},
          {"File", {own("new-disk", "New Disk\u2026", "CmdOrCtrl+N")}},
          {"Edit", {standard(S::undo), standard(S::redo), separator(), standard(S::cut), standard(S::copy),
                    standard(S::paste), standard(S::select_all)}},
          {"Window", {standard(S::minimize), standard(S::maximize), separator(), standard(S::close_window)}}};
}

TEST_F(GtkShell, MenuAcceleratorsWorkFromTheKeyboardWithoutAMenuBar) {
  WindowManager wm;
  ASSERT_TRUE(wm.ready()) << "openbox did not start";
  page = "<!DOCTYPE html><input id=\"f\" value=\"tobbin\" autofocus>";
  ASSERT_FALSE(app->set_app_menu(program_menu()));
  GtkWindow* other = open_window("other");
  GtkWindow* keys = open_window("keys");
  ASSERT_TRUE(other && keys);
  activate(keys);
  const char* value = "document.activeElement.id + ':' + document.getElementById('f').value";
  ASSERT_EQ(wait_page_value(keys, value, "f:tobbin"), "f:tobbin");

  // The edit keys in the page's focused field, typed without a pause: Cut,
  // Copy, Paste and Select All are the view's own keys, so a paste sees the
  // copy just before it; Undo and Redo come through the menu.
  struct Step {
    std::vector<std::string> keys;
    const char* value;
  };
  const Step steps[] = {
      {{"ctrl+a", "ctrl+c", "End", "ctrl+v"}, "f:tobbintobbin"},
      {{"ctrl+z"}, "f:tobbin"},
      {{"ctrl+shift+z"}, "f:tobbintobbin"},
      {{"ctrl+a", "ctrl+x", "ctrl+v", "ctrl+v"}, "f:tobbintobbintobbintobbin"},
  };
  for (const Step& step : steps) {
    std::vector<std::string> args{"key"};
    args.insert(args.end(), step.keys.begin(), step.keys.end());
    xdotool(args);
    EXPECT_EQ(wait_page_value(keys, value, step.value), std::string(step.value))
        << "after " << ::testing::PrintToString(step.keys);
  }

  // Own items go to the menu handler.
  xdotool({"key", "ctrl+n", "ctrl+comma"});
  EXPECT_TRUE(pump_until([&] { return chosen.size() >= 2; }));
  EXPECT_EQ(chosen, (std::vector<std::string>{"new-disk", "preferences"}));

  // F10 pops the menu up, so an item without keys can be chosen; Escape
  // leaves it without choosing.
  GtkWidget* menu = GTK_WIDGET(app->app_menus().menu_of(keys));
  ASSERT_TRUE(menu);
  GList* tops = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkWidget* first = gtk_menu_item_get_submenu(GTK_MENU_ITEM(tops->data));
  g_list_free(tops);
  xdotool({"mousemove", "5000", "5000"});  // a pointer over the menu would choose for the keys
  for (const char* last : {"Escape", "Return"}) {
    xdotool({"key", "F10"});
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(menu); })) << "F10 did not pop the menu up";
    xdotool({"key", "Right"});
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(first); }))
        << "Right did not open the first menu before " << last;
    xdotool({"key", last});
    EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(menu); })) << last << " left the menu up";
  }
  EXPECT_TRUE(pump_until([&] { return chosen.size() >= 3; }));
  EXPECT_EQ(chosen, (std::vector<std::string>{"new-disk", "preferences", "about"}));

  // Minimize and Close Window act on the focused window only.
  xdotool({"key", "ctrl+m"});
  EXPECT_TRUE(pump_until([&] { return iconified(keys); })) << "Ctrl+M did not minimize";
  EXPECT_FALSE(iconified(other));
  gtk_window_present(keys);
  ASSERT_TRUE(pump_until([&] { return !iconified(keys); }));
  activate(keys);
  xdotool({"key", "ctrl+w"});
  EXPECT_TRUE(pump_until([&] { return app->window("keys") == nullptr; })) << "Ctrl+W did not close the window";
  EXPECT_TRUE(app->window("other"));
}

TEST_F(GtkShell, QuitAcceleratorEndsTheMainLoopWithCode0) {
  WindowManager wm;
  ASSERT_TRUE(wm.ready()) << "openbox did not start";
  ASSERT_FALSE(app->set_app_menu(program_menu()));
  GtkWindow* window = open_window("quit");
  ASSERT_TRUE(window);
  activate(window);
  bool timed_out = false;
  guint guard = g_timeout_add_seconds(
      15,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  int code = app->run([] {
    gchar* argv[] = {const_cast<gchar*>("/usr/bin/xdotool"), const_cast<gchar*>("key"), const_cast<gchar*>("ctrl+q"),
                     nullptr};
    GPid pid = 0;
    if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr))
      g_child_watch_add(pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
  });
  if (!timed_out) g_source_remove(guard);
  EXPECT_FALSE(timed_out) << "Ctrl+Q did not end the main loop";
  EXPECT_EQ(code, 0);
  // The loop has ended: the window goes without running it again.
  gtk_widget_destroy(GTK_WIDGET(window));
  settle();
}

TEST_F(GtkShell, TrayWithoutHostPopsItsMenuUpAtThePointer) {
  make_tray();
  EXPECT_TRUE(app->has_tray("tobbin-tray"));
  EXPECT_FALSE(app->has_tray("other"));
  EXPECT_TRUE(app->set_tray_menu("other", {own("x", "X")}));

  // The icon is a file of ours alone.
  fs::path folder = app->tray().icon_folder();
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  GdkPixbuf* icon = gdk_pixbuf_new_from_file((folder / "tobbin-tray.png").c_str(), nullptr);
  ASSERT_TRUE(icon);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  g_object_unref(icon);

  xdotool({"mousemove", "100", "120"});
  // Dismissed, then the first enabled item chosen.
  for (const MenuRun& run : {MenuRun{{"key", "Escape"}, {}}, MenuRun{{"key", "Down", "Return"}, {"tray-show"}}}) {
    chosen.clear();
    settle();  // the last pop-up's own teardown first
    MenuWatch watch{app->tray().menu(), &run, std::nullopt, false};
    guint typing = g_timeout_add(20, type_into_menu, &watch);
    guint guard = g_timeout_add(15000, cancel_menu, &watch);
    app->popup_tray_menu("tobbin-tray");
    g_source_remove(typing);
    if (!watch.cancelled) g_source_remove(guard);
    EXPECT_FALSE(watch.cancelled) << "the menu did not close";
    ASSERT_TRUE(watch.origin) << "the menu never showed";
    EXPECT_NEAR(watch.origin->first, 100, 4);
    EXPECT_NEAR(watch.origin->second, 120, 4);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(watch.menu)));
    EXPECT_EQ(chosen, run.chosen);
  }

  // A new menu replaces the old; its labels are plain.
  ASSERT_FALSE(app->set_tray_menu("tobbin-tray", {own("tray-disk:1", "  My_Disk")}));
  GList* items = gtk_container_get_children(GTK_CONTAINER(app->tray().menu()));
  ASSERT_EQ(g_list_length(items), 1u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items->data)), "  My_Disk");
  g_list_free(items);

  app.reset();
  EXPECT_FALSE(fs::exists(folder));
}

// A stop signal ends the program as Quit does, also while the tray menu is
// up in a loop of its own.
TEST_F(GtkShell, StopSignalEndsTheMainLoopWithCode0ThroughAPoppedUpMenu) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    app = std::make_unique<GtkApp>(shell::gtk::ShellConfig{});  // one end each
    make_tray();
    xdotool({"mousemove", "100", "120"});
    struct Run {
      GtkMenu* menu;
      int sig;
      bool raised = false, timed_out = false;
    } run{app->tray().menu(), sig};
    // Raises the signal once the menu shows.
    guint raising = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
          auto* r = static_cast<Run*>(data);
          if (!r->raised && gtk_widget_get_mapped(GTK_WIDGET(r->menu))) {
            r->raised = true;
            ::raise(r->sig);
          }
          return G_SOURCE_CONTINUE;
        },
        &run);
    guint guard = g_timeout_add_seconds(
        15,
        [](gpointer data) -> gboolean {
          auto* r = static_cast<Run*>(data);
          r->timed_out = true;
          gtk_menu_shell_cancel(GTK_MENU_SHELL(r->menu));
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &run);
    int code = app->run([this] { app->popup_tray_menu("tobbin-tray"); });
    g_source_remove(raising);
    if (!run.timed_out) g_source_remove(guard);
    EXPECT_TRUE(run.raised) << "the menu never showed";
    EXPECT_FALSE(run.timed_out) << "the signal did not end the main loop";
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(run.menu)));
    settle();
  }
}

// A new list changes only the items that differ: the rest keep their
// widgets, and an item changed in place answers with its new id.
TEST_F(GtkShell, TrayMenuChangesOnlyTheItemsThatDiffer) {
  make_tray();
  auto items = [&] {
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(app->tray().menu()));
    for (GList* l = children; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
    g_list_free(children);
    return out;
  };
  auto labels = [&] {
    std::vector<std::string> out;
    for (GtkWidget* w : items()) {
      const char* text = GTK_IS_SEPARATOR_MENU_ITEM(w) ? "---" : gtk_menu_item_get_label(GTK_MENU_ITEM(w));
      out.push_back(std::string(text ? text : "") + (gtk_widget_get_sensitive(w) ? "" : " (off)"));
    }
    return out;
  };
  const MenuItem show = own("tray-show", "Show Tobbin");
  ASSERT_FALSE(app->set_tray_menu("tobbin-tray", {show, separator(), own("tray-disk:a", "  A"), own("tray-disk:b", "  B")}));
  auto first = items();
  ASSERT_EQ(first.size(), 4u);

  // A disk added in front of the others: one widget is added.
  ASSERT_FALSE(app->set_tray_menu("tobbin-tray", {show, separator(), own("tray-disk:c", "  C"),
                                                  own("tray-disk:a", "  A"), own("tray-disk:b", "  B")}));
  auto second = items();
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(std::vector<GtkWidget*>({second[0], second[1], second[3], second[4]}), first);
  EXPECT_EQ(labels(), (std::vector<std::string>{"Show Tobbin", "---", "  C", "  A", "  B"}));
  // The mark moving changes a label and adds nothing.
  ASSERT_FALSE(app->set_tray_menu("tobbin-tray", {show, separator(), own("tray-disk:c", "  C"),
                                                  own("tray-disk:a", "  A"), own("tray-disk:b", "\u2713 B")}));
  EXPECT_EQ(items(), second);
  EXPECT_EQ(labels(), (std::vector<std::string>{"Show Tobbin", "---", "  C", "  A", "\u2713 B"}));

  // A new order keeps every widget and relabels them.
  ASSERT_FALSE(app->set_tray_menu("tobbin-tray", {show, separator(), own("tray-disk:b", "\u2713 B"),
                                                  own("tray-disk:a", "  A"), own("tray-disk:c", "  C", "", false)}));
  EXPECT_EQ(items(), second);
  EXPECT_EQ(labels(), (std::vector<std::string>{"Show Tobbin", "---", "\u2713 B", "  A", "  C (off)"}));
  chosen.clear();
  gtk_menu_item_activate(GTK_MENU_ITEM(items()[2]));
  EXPECT_EQ(chosen, std::vector<std::string>{"tray-disk:b"});

  // Fewer disks: the ones left keep theirs.
  ASSERT_FALSE(app->set_tray_menu("tobbin-tray", {show, separator(), own("tray-disk:c", "  C", "", false)}));
  auto third = items();
  ASSERT_EQ(third.size(), 3u);
  EXPECT_EQ(third[2], second[4]);
  EXPECT_EQ(labels(), (std::vector<std::string>{"Show Tobbin", "---", "  C (off)"}));
}

// The X modifier sets of the shortcut on Xvfb's default keymap.
constexpr unsigned kShortcut = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

TEST_F(GtkShell, ShortcutDeliversPressThenReleaseWhateverTheLocks) {
  std::vector<bool> seen;
  ASSERT_FALSE(app->register_disk_menu_shortcut([&](bool pressed) { seen.push_back(pressed); }));
  for (const char* lock : {"", "Num_Lock", "Caps_Lock", "Num_Lock Caps_Lock"}) {
    seen.clear();
    if (*lock) xdotool({"key", lock});
    // Without Super it is not ours; the events arrive in order, so by the
    // time the second press shows, the first would have too.
    xdotool({"key", "ctrl+alt+f", "ctrl+alt+super+f"});
    EXPECT_TRUE(pump_until([&] { return seen.size() >= 2; })) << lock;
    EXPECT_EQ(seen, (std::vector<bool>{true, false})) << "locks: " << lock;
    if (*lock) xdotool({"key", lock});
  }
}

// As the program does: a press pops the tray menu up while the keys are
// still held, and the next press does it again.
TEST_F(GtkShell, ShortcutPressPopsTheTrayMenuUpEachTime) {
  make_tray();
  MenuRun run{{"keyup", "ctrl+alt+super+f", "key", "Escape"}, {}};
  MenuWatch watch{app->tray().menu(), &run, std::nullopt, false};
  int shown = 0;
  ASSERT_FALSE(app->register_disk_menu_shortcut([&](bool pressed) {
    if (!pressed) return;
    watch.origin.reset();
    guint typing = g_timeout_add(20, type_into_menu, &watch);
    app->popup_tray_menu("tobbin-tray");
    g_source_remove(typing);
    if (watch.origin) ++shown;
  }));
  for (int i = 1; i <= 2; ++i) {
    xdotool({"keydown", "ctrl+alt+super+f"});
    EXPECT_TRUE(pump_until([&] { return shown == i; })) << "press " << i;
    xdotool({"keyup", "ctrl+alt+super+f"});  // in case the menu never showed
    settle();
  }
}

TEST_F(GtkShell, ShortcutHeldElsewhereIsRefusedAndGrabsNothing) {
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  xcb_keycode_t f = XKeysymToKeycode(x, XK_f);
  xcb_connection_t* rival = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(rival));
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(rival)).data->root;
  auto grab = [&](unsigned mods) {
    xcb_generic_error_t* e =
        xcb_request_check(rival, xcb_grab_key_checked(rival, 0, root, static_cast<uint16_t>(mods), f,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool ok = e == nullptr;
    free(e);
    return ok;
  };
  auto ungrab = [&](unsigned mods) {
    xcb_request_check(rival, xcb_ungrab_key_checked(rival, f, root, static_cast<uint16_t>(mods)));
  };

  // The rival holds only the last of the lock variants, so the ones grabbed
  // before it must be let go again.
  ASSERT_TRUE(grab(kShortcut | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2));
  std::vector<bool> seen;
  auto error = app->register_disk_menu_shortcut([&](bool pressed) { seen.push_back(pressed); });
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "the key combination is already taken");
  ungrab(kShortcut | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2);
  for (unsigned locks : {0u, unsigned(XCB_MOD_MASK_2), unsigned(XCB_MOD_MASK_LOCK)}) {
    EXPECT_TRUE(grab(kShortcut | locks)) << "still grabbed with locks " << locks;
    ungrab(kShortcut | locks);
  }
  xcb_disconnect(rival);

  // Once free it registers and works.
  ASSERT_FALSE(app->register_disk_menu_shortcut([&](bool pressed) { seen.push_back(pressed); }));
  xdotool({"key", "ctrl+alt+super+f"});
  EXPECT_TRUE(pump_until([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

// The shown dialog titled `title`, once it is mapped; none after the limit.
GtkWindow* shown_dialog(const char* title) {
  GtkWindow* found = nullptr;
  pump_until([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      auto* w = GTK_WINDOW(l->data);
      if (GTK_IS_DIALOG(w) && gtk_widget_get_mapped(GTK_WIDGET(w)) && g_strcmp0(gtk_window_get_title(w), title) == 0)
        found = w;
    }
    g_list_free(all);
    return found != nullptr;
  });
  return found;
}

GtkWidget* find_descendant(GtkWidget* widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
  GtkWidget* found = nullptr;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c && !found; c = c->next) found = find_descendant(GTK_WIDGET(c->data), type);
    g_list_free(children);
  }
  return found;
}

// The names of the rows a picker's list shows now, in order.
// A text GTK hands over, freed; empty for none.
std::string taken(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

std::vector<std::string> shown_names(GtkTreeView* view) {
  std::vector<std::string> out;
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  GtkTreeIter it;
  for (bool ok = gtk_tree_model_get_iter_first(model, &it); ok; ok = gtk_tree_model_iter_next(model, &it)) {
    gchar* name = nullptr;
    gtk_tree_model_get(model, &it, 1, &name, -1);
    out.push_back(taken(name));
  }
  return out;
}

// The position of the selected row among those shown; -1 for none.
int selected_row(GtkTreeView* view) {
  GtkTreeModel* model = nullptr;
  GtkTreeIter it;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &model, &it)) return -1;
  GtkTreePath* path = gtk_tree_model_get_path(model, &it);
  int at = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  return at;
}

TEST_F(GtkShell, ApplicationPickerFiltersAsOneTypesAndAnswersFromTheKeyboard) {
  // An entry whose command takes no file (the kind GTK's own chooser leaves
  // out), offered as the catalogue offers it.
  ScratchDir scratch("tobbin-gtk-picker");
  const fs::path& dir = scratch.path;
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "bin" / "test-calc") << "#!/bin/sh\n";
  fs::permissions(dir / "bin" / "test-calc", fs::perms::owner_all);
  const std::string entry = (dir / "org.example.Calc.desktop").string();
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Calculatrice \xC3\x89" "clair\nExec="
                       << (dir / "bin" / "test-calc").string() << "\n";
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_TRUE(info);
  auto calc = platform::installed_app_of(G_APP_INFO(info));
  g_object_unref(info);
  ASSERT_TRUE(calc);
  ASSERT_EQ(calc->entry, entry);

  WindowManager wm;
  ASSERT_TRUE(wm.ready()) << "openbox did not start";
  shell::DialogRequest request;
  request.kind = shell::DialogRequest::Kind::application;
  request.title = "Choose Application";
  request.choices = {{calc->name, calc->entry, "test-calc", calc->icon},
                     {"Notes", "/apps/notes.desktop", "zed-notes", "text-editor"},
                     {"Terminal", "/apps/term.desktop", "xterm", ""}};
  const std::vector<std::string> all = {"Calculatrice \xC3\x89" "clair", "Notes", "Terminal"};
  auto settled = [](std::future<std::optional<shell::DialogAnswer>>& f) {
    return pump_until([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  };
  // Opens the picker and gives it the keyboard; its list.
  auto open = [&](std::future<std::optional<shell::DialogAnswer>>& answer) -> GtkTreeView* {
    answer = std::async(std::launch::async, [&] { return app->ask(request); });
    GtkWindow* dialog = shown_dialog("Choose Application");
    if (!dialog) return nullptr;
    EXPECT_TRUE(gtk_window_get_modal(dialog));
    activate(dialog);
    // Typing goes to the search field from the start.
    EXPECT_TRUE(GTK_IS_ENTRY(gtk_window_get_focus(dialog)));
    auto* view = reinterpret_cast<GtkTreeView*>(find_descendant(GTK_WIDGET(dialog), GTK_TYPE_TREE_VIEW));
    if (view) {
      EXPECT_EQ(shown_names(view), all);
    }
    return view;
  };
  using Names = std::vector<std::string>;
  std::future<std::optional<shell::DialogAnswer>> answer;

  // The name, without regard to case or accents; Enter answers the entry.
  GtkTreeView* view = open(answer);
  ASSERT_TRUE(view) << "the picker did not show";
  xdotool({"type", "--delay", "20", "ECLA"});
  EXPECT_TRUE(pump_until([&] { return shown_names(view) == Names{all[0]}; })) << "typing did not filter";
  xdotool({"key", "Return"});
  ASSERT_TRUE(settled(answer));
  auto chosen = answer.get();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->path, entry);
  EXPECT_EQ(chosen->name, std::optional<std::string>(all[0]));

  // The program's name too; Escape answers nothing.
  view = open(answer);
  ASSERT_TRUE(view) << "the picker did not show again";
  xdotool({"type", "--delay", "20", "zed"});
  EXPECT_TRUE(pump_until([&] { return shown_names(view) == Names{"Notes"}; }));
  xdotool({"key", "Escape"});
  ASSERT_TRUE(settled(answer));
  EXPECT_FALSE(answer.get().has_value());

  // The arrows move in the list while the field keeps the keyboard.
  view = open(answer);
  ASSERT_TRUE(view);
  xdotool({"key", "Down", "Down", "Down", "Up"});
  EXPECT_TRUE(pump_until([&] { return selected_row(view) == 1; })) << "the arrows did not move the selection";
  xdotool({"key", "Return"});
  ASSERT_TRUE(settled(answer));
  chosen = answer.get();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->path, "/apps/notes.desktop");

  // A row activated (a double click): that row.
  view = open(answer);
  ASSERT_TRUE(view);
  GtkTreePath* path = gtk_tree_path_new_from_indices(2, -1);
  gtk_tree_view_row_activated(view, path, gtk_tree_view_get_column(view, 0));
  gtk_tree_path_free(path);
  ASSERT_TRUE(settled(answer));
  chosen = answer.get();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->path, "/apps/term.desktop");
  EXPECT_EQ(chosen->name, std::optional<std::string>("Terminal"));
}

// Programs on Linux carry no extension: the executables filter looks at the
// file itself, followed through links. Desktop entries, which start a
// program but are seldom run themselves, are shown too.
TEST(FileDialogFilters, ExecutablesAreTheRegularFilesTheUserMayRunAndDesktopEntries) {
  ScratchDir scratch("tobbin-gtk-executables");
  const fs::path& dir = scratch.path;
  fs::create_directories(dir / "folder");
  fs::create_directories(dir / "folder.desktop");
  std::ofstream(dir / "my.tool.AppImage") << "x";
  fs::permissions(dir / "my.tool.AppImage", fs::perms::owner_all);
  for (const char* name : {"notes.sh", "term.desktop", "term.desktop.txt"}) {
    std::ofstream(dir / name) << "x";
    fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read);
  }
  ASSERT_EQ(::mkfifo((dir / "pipe.desktop").c_str(), 0644), 0);
  fs::create_symlink(dir / "my.tool.AppImage", dir / "tool-link");
  fs::create_symlink(dir / "term.desktop", dir / "entry-link.desktop");
  GtkFileFilter* filter = shell::gtk::new_file_filter({"Executables", {}, true});
  g_object_ref_sink(filter);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Executables");
  EXPECT_TRUE(gtk_file_filter_get_needed(filter) & GTK_FILE_FILTER_FILENAME);
  const struct {
    const char* name;
    bool shown;
  } cases[] = {{"my.tool.AppImage", true},  {"tool-link", true},          {"notes.sh", false},
               {"folder", false},           {"missing", false},           {"term.desktop", true},
               {"entry-link.desktop", true}, {"term.desktop.txt", false}, {"folder.desktop", false},
               {"pipe.desktop", false}};
  for (const auto& c : cases) {
    std::string path = (dir / c.name).string();
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_FILENAME;
    info.filename = path.c_str();
    EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, c.shown) << c.name;
  }
  g_object_unref(filter);
}

// The file dialog shown now over the picker; none when there is none.
GtkFileChooser* shown_file_chooser() {
  GtkFileChooser* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
      found = GTK_FILE_CHOOSER(l->data);
  g_list_free(all);
  return found;
}

TEST_F(GtkShell, ApplicationPickerBrowsesForAProgramAndStaysWhenThatIsCancelled) {
  ScratchDir scratch("tobbin-gtk-browse");
  const fs::path apps = scratch.path / "Apps";
  fs::create_directories(apps);
  const fs::path tool = apps / "my.tool.AppImage";
  std::ofstream(tool) << "#!/bin/sh\n";
  fs::permissions(tool, fs::perms::owner_all);

  WindowManager wm;
  ASSERT_TRUE(wm.ready()) << "openbox did not start";
  shell::DialogRequest request;
  request.kind = shell::DialogRequest::Kind::application;
  request.title = "Choose Application";
  request.choices = {{"Terminal", "/apps/term.desktop", "xterm", ""}};
  auto browse = std::make_shared<shell::DialogRequest>();
  browse->title = "Choose Application";
  browse->start_folder = apps.string();
  browse->filters = {{"Executables", {}, true}};
  request.browse = browse;
  auto answer = std::async(std::launch::async, [&] { return app->ask(request); });
  auto settled = [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  GtkWindow* picker = shown_dialog("Choose Application");
  ASSERT_TRUE(picker) << "the picker did not show";

  // Alt+B, from the search field: the file dialog, over the picker.
  auto open_browser = [&]() -> GtkFileChooser* {
    activate(picker);
    xdotool({"key", "alt+b"});
    GtkFileChooser* chooser = nullptr;
    pump_until([&] { return (chooser = shown_file_chooser()) != nullptr; });
    return chooser;
  };
  GtkFileChooser* chooser = open_browser();
  ASSERT_TRUE(chooser) << "Browse did not open the file dialog";
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Choose Application");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), picker);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(chooser)));
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  // The folder is entered once it has been read.
  EXPECT_TRUE(pump_until([&] { return taken(gtk_file_chooser_get_current_folder(chooser)) == apps.string(); }))
      << "the file dialog did not start in its folder";
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  ASSERT_EQ(g_slist_length(filters), 1u);
  EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Executables");
  g_slist_free(filters);

  // Escape leaves the file dialog only: the picker stays, typing into its
  // search field again.
  activate(GTK_WINDOW(chooser));
  xdotool({"key", "Escape"});
  EXPECT_TRUE(pump_until([] { return shown_file_chooser() == nullptr; })) << "the file dialog stayed";
  settle();
  EXPECT_FALSE(settled()) << "cancelling the file dialog answered the picker";
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(picker)));
  EXPECT_TRUE(GTK_IS_ENTRY(gtk_window_get_focus(picker)));

  // A program chosen there answers the picker by its path alone.
  chooser = open_browser();
  ASSERT_TRUE(chooser) << "Browse did not open the file dialog again";
  ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, tool.c_str()));
  EXPECT_TRUE(pump_until([&] { return taken(gtk_file_chooser_get_filename(chooser)) == tool.string(); }))
      << "the executable was not offered";
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until(settled)) << "choosing a program did not answer the picker";
  auto chosen = answer.get();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->path, tool.string());
  EXPECT_FALSE(chosen->name.has_value());
  // Both dialogs are gone (the picker's pointer with it).
  EXPECT_TRUE(pump_until([] {
    bool any = shown_file_chooser() != nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
      any = any || (GTK_IS_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)));
    g_list_free(all);
    return !any;
  }));
}

}  // namespace
