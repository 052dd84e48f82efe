/*
 * Describes the application menu bar as data and turns chosen menu ids into actions. The helpers
 * in the anonymous namespace make three kinds of item: own items with an id that handle_menu_event
 * matches, separators, and standard items whose behaviour the shell supplies. refresh_app_menu
 * installs a freshly built bar. handle_menu_event dispatches by exact id or by the tray's
 * disk-item prefix, and some actions emit a "menu-action" event carrying the action name for the
 * page to act on.
 */
#include "menu.hpp"

#include <string_view>

#include "tray.hpp"
#include "windows.hpp"

namespace menu {
namespace {

using Item = shell::MenuItem;
using Standard = shell::MenuItem::Standard;

// The id is what the shell reports back when the item is chosen, so it must equal a branch of
// handle_menu_event or choosing the item does nothing.
Item own(std::string id, std::string text, std::string accelerator = {}) {
  Item m;
  m.id = std::move(id);
  m.text = std::move(text);
  m.accelerator = std::move(accelerator);
  return m;
}

Item separator() {
  Item m;
  m.kind = Item::Kind::separator;
  return m;
}

// A standard item; an empty text leaves the shell's own.
Item standard(Standard which, std::string text = {}) {
  Item m;
  m.kind = Item::Kind::standard;
  m.standard = which;
  m.text = std::move(text);
  return m;
}

}  // namespace

// A new bar is built on each call. Settings and the about window are each reachable under two ids;
// handle_menu_event treats each pair alike.
shell::MenuBar app_menu() {
  return {
      {"Tobbin",
       {own("about", "About Tobbin"), separator(), own("preferences", "Global Settings\u2026", "CmdOrCtrl+,"),
        own("show-disk-menu", "Show Disk Menu", "CmdOrCtrl+Alt+Ctrl+F"), separator(),
        standard(Standard::hide, "Hide Tobbin"), standard(Standard::hide_others, "Hide Others"),
        standard(Standard::show_all, "Show All"), separator(), standard(Standard::quit, "Quit Tobbin")}},
      {"File",
       {own("new-disk", "New Disk\u2026", "CmdOrCtrl+N"), separator(), own("preferences2", "Global Settings\u2026"),
        separator(), own("about2", "About Tobbin\u2026")}},
      {"Edit",
       {standard(Standard::undo), standard(Standard::redo), separator(), standard(Standard::cut),
        standard(Standard::copy), standard(Standard::paste), standard(Standard::select_all)}},
      {"Window",
       {standard(Standard::minimize), standard(Standard::maximize, "Zoom"), separator(),
        standard(Standard::close_window)}},
  };
}

std::optional<std::string> refresh_app_menu(shell::App& app) {
  // Passes back whatever app.call yields for set_app_menu.
  return app.call([&] { return app.set_app_menu(app_menu()); });
}

void handle_menu_event(shell::App& app, const std::string& id) {
  constexpr std::string_view prefix = tray::kDiskItemPrefix;
  // The show item is tested before the prefix, so it wins even if its id happened to begin with
  // the prefix.
  if (id == tray::kShowItemId) {
    windows::show_disk_window(app);
  } else if (id.size() >= prefix.size() && id.compare(0, prefix.size(), prefix) == 0) {
    load_disk_from_tray(app, id.substr(prefix.size()));
  } else if (id == "about" || id == "about2") {
    windows::open_about_window(app);
  } else if (id == "new-disk") {
    app.emit("menu-action", {{"action", "new-disk"}});
  } else if (id == "preferences" || id == "preferences2") {
    open_preferences(app);
  } else if (id == "show-disk-menu") {
    tray::show_disk_menu(app);
  }
}

void open_preferences(shell::App& app) {
  // open_disk_window already focuses a window that was open; a new one is
  // focused here. Either way a failure is ignored.
  if (auto window = windows::open_disk_window(app)) app.call([&] { (void)window->focus(); });
  // Emitted even when no window could be opened.
  app.emit("menu-action", {{"action", "open-preferences"}});
}

void load_disk_from_tray(shell::App& app, const std::string& id) {
  // The id is stored before the window is shown and the event sent, so the page has it both as a
  // pending launch and in the event's payload.
  tray::put_pending_disk_launch(app, id);
  windows::show_disk_window(app);
  app.emit("menu-action", {{"action", "load-disk"}, {"id", id}});
}

}  // namespace menu
