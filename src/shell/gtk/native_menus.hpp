#pragma once
// The GTK application menu, the tray indicator and the X11 disk-menu
// shortcut, as GtkApp holds them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/run_folder.hpp"
#include "shell/app.hpp"

typedef struct _AppIndicator AppIndicator;

namespace shell::gtk {

class GtkApp;

struct Accelerator {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};
// Reads the "CmdOrCtrl+Alt+N" syntax; CmdOrCtrl is Control here. The error
// text when it cannot be read.
std::optional<std::string> parse_accelerator(std::string_view text, Accelerator& out);

// Builds one menu item; `owner` is the window whose application menu holds it
// (none for the tray), `accels` the group its accelerator goes to (none:
// ignored).
GtkWidget* build_menu_item(GtkApp& app, const MenuItem& item, GtkWindow* owner, GtkAccelGroup* accels,
                           std::string& error);
// Makes an item built from `shown` show `wanted` instead, in place; false
// when it cannot (another kind, a standard item or an accelerator).
bool update_menu_item(GtkWidget* widget, const MenuItem& shown, const MenuItem& wanted);

// The application menu: per window, one accelerator group and the menu whose
// items it activates, all built from the same description. Nothing of it is
// shown in the window: the page draws the whole frameless window, title bar
// included, and the menu is reached through its accelerators or popped up
// by F10.
class AppMenus {
 public:
  explicit AppMenus(GtkApp& app) : app_(app) {}
  ~AppMenus();
  AppMenus(const AppMenus&) = delete;
  AppMenus& operator=(const AppMenus&) = delete;

  std::optional<std::string> install(const MenuBar& menu);
  // A window of ours and its web view: the window gets the menu's
  // accelerators; nothing is added to it.
  void attach(GtkWindow* window, WebKitWebView* view);
  // The window's menu (shown only when popped up), or none; for tests.
  GtkMenu* menu_of(GtkWindow* window) const;
  // The web view of one of our windows, or none.
  WebKitWebView* view_of(GtkWindow* window) const;
  std::vector<GtkWindow*> windows() const;

 private:
  struct Host {
    GtkWindow* window;
    WebKitWebView* view;
    GtkWidget* menu = nullptr;
    GtkAccelGroup* accels = nullptr;
  };
  std::optional<std::string> build(Host& host);
  void clear(Host& host);
  static void on_window_destroyed(GtkWidget* window, gpointer self);

  GtkApp& app_;
  std::optional<MenuBar> menu_;
  std::vector<Host> hosts_;
};

// The one tray indicator; with no StatusNotifier host it stays passive.
class Tray {
 public:
  explicit Tray(GtkApp& app) : app_(app) {}
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  bool has(const std::string& id) const { return indicator_ && id == id_; }
  std::optional<std::string> create(const TraySpec& spec);
  std::optional<std::string> set_menu(const std::string& id, const std::vector<MenuItem>& items);
  void popup(const std::string& id);
  // Closes the popped-up menu, if any, as a dismissal would.
  void dismiss_popup();
  // Removes the icon's file and folder (at the end of the program).
  void remove_files() { icon_folder_.reset(); }

  // For tests: the menu that pops up (built now when it has not been yet),
  // and the folder holding the icon file.
  GtkMenu* menu();
  const std::string& icon_folder() const;

  // A menu of ours and the items it shows, one widget each, so that a new
  // list changes only the items that differ.
  struct Shown {
    GtkMenu* menu = nullptr;  // one reference of ours
    std::vector<MenuItem> items;
    std::vector<GtkWidget*> widgets;
  };

 private:
  std::optional<std::string> write_icon(std::string& icon_name);

  GtkApp& app_;
  AppIndicator* indicator_ = nullptr;
  std::string id_;
  // The indicator exports its menu over D-Bus and hides it at will, so the
  // pop-up has one of its own, built the first time it is needed and kept in
  // step from then on.
  Shown exported_;
  Shown popup_;
  std::vector<MenuItem> items_;  // the menu, for building the pop-up's
  std::unique_ptr<platform::RunFolder> icon_folder_;  // removed with its icon file at the end
  bool popped_up_ = false;
};

// Ctrl+Alt+Super+F grabbed on the X11 root window.
class DiskMenuShortcut {
 public:
  explicit DiskMenuShortcut(GtkApp& app) : app_(app) {}
  ~DiskMenuShortcut();
  DiskMenuShortcut(const DiskMenuShortcut&) = delete;
  DiskMenuShortcut& operator=(const DiskMenuShortcut&) = delete;

  std::optional<std::string> grab(std::function<void(bool pressed)> handler);
  // Lets go of the keyboard that a pressed shortcut holds, so that a menu can
  // take it; the release then goes to the menu and is not reported.
  void yield_keyboard();

 private:
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  void ungrab();

  GtkApp& app_;
  std::function<void(bool)> handler_;
  GdkDisplay* display_ = nullptr;
  GdkWindow* root_ = nullptr;
  unsigned keycode_ = 0;
  unsigned modifiers_ = 0;                  // Control, Alt and Super as the server maps them
  std::vector<unsigned> grabbed_;           // the modifier sets grabbed
  bool down_ = false;
  unsigned long last_press_ = 0;            // server time of the last press delivered or swallowed
  unsigned repeat_window_ = 0;              // milliseconds within which a press repeats the last
};

}  // namespace shell::gtk
