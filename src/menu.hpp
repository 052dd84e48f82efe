#pragma once
// The application menu (Tobbin, File, Edit, Window) and the one receiver of
// the menu events of the application menu and the tray menu.
#include <optional>
#include <string>

#include "shell/app.hpp"

namespace menu {

// The application menu; the same on every build.
shell::MenuBar app_menu();
// Builds the application menu and installs it in place of the one before.
// None, or the shell's error (the old menu then stays). Main thread.
std::optional<std::string> refresh_app_menu(shell::App& app);

// Acts on the id of a chosen own item (main thread); unknown ids do nothing.
void handle_menu_event(shell::App& app, const std::string& id);
// Opens and focuses the disk window, then asks its page for the settings panel.
void open_preferences(shell::App& app);
// Holds the id for the disk window's page, shows the window and tells the page.
void load_disk_from_tray(shell::App& app, const std::string& id);

}  // namespace menu
