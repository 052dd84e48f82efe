#pragma once
// The tray icon and its disk menu, the global shortcut that pops that menu
// up, and the one-slot mailbox that hands a disk chosen in the menu to the
// disk window's page.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings.hpp"
#include "shell/app.hpp"

namespace tray {

using json = nlohmann::json;

inline constexpr const char* kTrayId = "tobbin-tray";
inline constexpr const char* kShowItemId = "tray-show";
inline constexpr const char* kDiskItemPrefix = "tray-disk:";
inline constexpr const char* kNoDisksItemId = "tray-no-disks";

// The disk chosen in the tray menu and not yet taken by the disk window's
// page; a newer choice replaces it.
struct PendingDiskLaunch {
  std::mutex mutex;
  std::optional<std::string> id;
};

// The app's mailbox (made on first use when start-up did not register it).
PendingDiskLaunch& pending_disk_launch(shell::App& app);
void put_pending_disk_launch(shell::App& app, std::string id);
// The page command: the held id (emptying the mailbox) for the disk window,
// null when the mailbox is empty and for every other window.
json take_pending_disk_launch(shell::App& app, const std::string& window_label);

// The tray menu for a store document as loaded (not necessarily repaired).
std::vector<shell::MenuItem> tray_menu_items(const json& doc);
// The tray menu from the store as it is now.
std::vector<shell::MenuItem> build_tray_menu(shell::App& app);

// The tray operations below go to the main thread and wait there, so they
// may be called from any thread. Each answers none or the shell's error.
// Given a store document (just written or read by the caller), they build
// the menu from it instead of reading the store.
std::optional<std::string> create_tray(shell::App& app, const shell::StoreDocument* store = nullptr);
bool find_tray(shell::App& app);
// Rebuilds the menu of the tray icon, or makes the icon again when missing.
// A menu is never replaced by that of an older document than its own.
std::optional<std::string> refresh_tray_menu(shell::App& app, const shell::StoreDocument* store = nullptr);
// After a store change: the tray menu from the document written, or from the
// store when nothing was written.
void refresh_after(shell::App& app, const settings::Update& change);
// Pops the disk menu up (making the icon when missing), then shows the disk
// window, whether or not anything was chosen.
void show_disk_menu(shell::App& app);

std::optional<std::string> register_global_shortcut(shell::App& app);
void on_global_shortcut(shell::App& app, bool pressed);

}  // namespace tray
