// The GTK shell's application menu on a private headless Wayland
// compositor (weston): no menu bar in the window, and its accelerators act
// on key presses as they do on X11.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtk_test_support.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/native_menus.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using shell::gtk::GtkApp;
using namespace gtk_test;

// One compositor per test process: GTK opens its display once.
class Compositor : public ::testing::Environment {
 public:
  // Each failure records a reason in missing_ and returns instead of failing, so every test can
  // skip with that message. Later steps run only when the earlier ones worked.
  void SetUp() override {
    if (::access("/usr/bin/weston", X_OK) != 0) {
      missing_ = "weston is not installed";
      return;
    }
    // mkdtemp rewrites the trailing X's in place, so the buffer must be a writable array;
    // afterwards dir holds the created folder's path.
    char dir[] = "/tmp/tobbin-wayland-test-XXXXXX";
    if (!::mkdtemp(dir)) {
      missing_ = "no runtime folder";
      return;
    }
    runtime_ = dir;
    // Only weston's environment gets the private runtime folder at this point; this process's own
    // variables change only once weston is listening.
    std::vector<std::string> env = testkit::current_environment();
    env.push_back(std::string("XDG_RUNTIME_DIR=") + dir);
    weston_ = testkit::Child::start({"weston", "--backend=headless-backend.so", "--no-config", "--idle-time=0",
                                     "--socket=tobbin-test"},
                                    env);
    if (!weston_) {
      missing_ = "weston could not be started";
      return;
    }
    // Listening once its socket is there.
    const fs::path socket = runtime_ / "tobbin-test";
    // Waits up to 30 seconds in 10 ms steps; a poll on no descriptors serves only as a sleep.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !fs::exists(socket) && std::chrono::steady_clock::now() < until;)
      ::poll(nullptr, 0, 10);
    if (!fs::exists(socket)) {
      missing_ = "weston did not start";
      return;
    }
    ::setenv("XDG_RUNTIME_DIR", dir, 1);
    ::setenv("WAYLAND_DISPLAY", "tobbin-test", 1);
    ::setenv("GDK_BACKEND", "wayland", 1);
    ::unsetenv("DISPLAY");
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tobbin-test-bus", 1);
    // This must come after the variables above, because GTK reads them when it opens its display:
    // GDK_BACKEND with DISPLAY unset leaves Wayland as the only choice, and the bus address names
    // a socket path that does not exist.
    if (!gtk_init_check(nullptr, nullptr)) missing_ = "GTK could not open the Wayland display";
  }
  // runtime_ is empty when mkdtemp failed; the error_code overload keeps a failed removal from
  // throwing during teardown.
  void TearDown() override {
    weston_.reset();  // stops it
    std::error_code ec;
    if (!runtime_.empty()) fs::remove_all(runtime_, ec);
  }
  // An empty optional means the compositor and GTK are ready; it is static so tests can read it
  // without the environment object.
  static std::optional<std::string> missing_;

 private:
  std::unique_ptr<testkit::Child> weston_;
  fs::path runtime_;
};
std::optional<std::string> Compositor::missing_;
// Registering from a namespace-scope initializer adds the environment before any test runs; gtest
// takes ownership of the new object.
const auto* const kCompositor = ::testing::AddGlobalTestEnvironment(new Compositor);

// A key press as the compositor would deliver it to the window.
void press(GtkWindow* window, guint keyval, GdkModifierType state) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // The extra reference is needed because gdk_event_free releases the event's window.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  event->key.send_event = FALSE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = state;
  // The hardware keycode comes from the first keymap entry for the keyval; when there is none, it
  // keeps the value gdk_event_new gave it. keys is freed in either case.
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) &&
      n > 0)
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  // The event is handled before this returns, and the expectation after the three presses relies
  // on that.
  gtk_main_do_event(event);
  gdk_event_free(event);
}

TEST(GtkShellOnWayland, NoMenuBarAndTheMenuAcceleratorsActOnKeyPresses) {
  if (Compositor::missing_) GTEST_SKIP() << *Compositor::missing_;
  // Confirms that GTK really opened the Wayland display rather than some other backend.
  ASSERT_STREQ(G_OBJECT_TYPE_NAME(gdk_display_get_default()), "GdkWaylandDisplay");
  shell::gtk::ShellConfig config;
  // Every page request gets the same small HTML document, and every command is refused, so the
  // view needs no files and no handlers.
  config.asset = [](std::string_view) -> std::optional<std::pair<std::string, std::string>> {
    return std::make_pair(std::string("<!DOCTYPE html><p>test</p>"), std::string("text/html"));
  };
  config.command_allowed = [](std::string_view, bool, std::string_view) { return false; };
  auto app = std::make_unique<GtkApp>(std::move(config));
  std::vector<std::string> chosen;
  // Menu ids are recorded in the order they are activated.
  app->set_menu_event_handler([&](const std::string& id) { chosen.push_back(id); });
  MenuItem quit;
  quit.kind = MenuItem::Kind::standard;
  quit.standard = MenuItem::Standard::quit;
  // Two menus: one holds preferences on Ctrl+comma and the standard quit item, the other holds
  // new-disk on Ctrl+N.
  ASSERT_FALSE(app->set_app_menu({{"Tobbin", {own("preferences", "Global Settings\u2026", "CmdOrCtrl+,"), quit}},
                                  {"File", {own("new-disk", "New Disk\u2026", "CmdOrCtrl+N")}}}));

  shell::WindowSpec spec;
  spec.label = "disk-window";
  spec.page = "index.html";
  spec.width = 300;
  spec.height = 200;
  std::string error;
  ASSERT_TRUE(app->create_window(spec, error)) << error;
  // The window just created is taken as the last one in the list kept by app_menus.
  GtkWindow* window = app->app_menus().windows().back();

  // The view is the window's one child and has all of it.
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(child));
  // Mapping and allocation arrive through the compositor, so the loop is pumped. A view of exactly
  // 300 by 200 shows that no menu bar takes up any of the window.
  EXPECT_TRUE(pump_until([&] {
    return gtk_widget_get_mapped(child) && gtk_widget_get_allocated_width(child) == 300 &&
           gtk_widget_get_allocated_height(child) == 200;
  })) << "the view is " << gtk_widget_get_allocated_width(child) << " x " << gtk_widget_get_allocated_height(child);
  // The window has a menu widget, but it must not be shown.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(app->app_menus().menu_of(window))));

  press(window, GDK_KEY_n, GDK_CONTROL_MASK);
  press(window, GDK_KEY_comma, GDK_CONTROL_MASK);
  press(window, GDK_KEY_n, GdkModifierType(0));  // not an accelerator
  // Only the two modified presses count, and in the order they were pressed; quit has not been
  // pressed yet.
  EXPECT_EQ(chosen, (std::vector<std::string>{"new-disk", "preferences"}));

  // Quit ends the main loop.
  int code = app->run([&] { press(window, GDK_KEY_q, GDK_CONTROL_MASK); });
  // run starts the loop and calls the lambda, whose Ctrl+Q press activates quit and ends the loop
  // with exit code 0.
  EXPECT_EQ(code, 0);
  // Pending events are drained after the window is destroyed so that its callbacks run while the
  // app still exists.
  gtk_widget_destroy(GTK_WIDGET(window));
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  app.reset();
}

}  // namespace
