/*
 * Holds the fixed packaged configuration: the list of built-in command keys that pages may call,
 * the check that gates each such call, and the AppContext handed to the shell. command_allowed
 * refuses unless the page is local, its window has one of the two known labels and the key is on
 * the list, checked in that order. make_app_context fills the context from constants and
 * build_config values. Its spans point at static data, so the result can be kept for the whole
 * run.
 */
#include "config/config.hpp"

#include <algorithm>
#include <iterator>

#include "build_config.hpp"

namespace config {

namespace {

using namespace std::string_view_literals;

// The default sets of the core families and the dialog facility, plus window
// start_dragging. Of the window setters only start_dragging and
// internal_toggle_maximize are here; nothing of the updater or the global
// shortcut.
constexpr std::string_view kGranted[] = {
    // app
    "plugin:app|bundle_type"sv,
    "plugin:app|identifier"sv,
    "plugin:app|name"sv,
    "plugin:app|register_listener"sv,
    "plugin:app|remove_listener"sv,
    "plugin:app|shell_version"sv,
    "plugin:app|supports_multiple_windows"sv,
    "plugin:app|version"sv,
    // dialog
    "plugin:dialog|message"sv,
    "plugin:dialog|open"sv,
    "plugin:dialog|save"sv,
    // event
    "plugin:event|emit"sv,
    "plugin:event|emit_to"sv,
    "plugin:event|listen"sv,
    "plugin:event|unlisten"sv,
    // image
    "plugin:image|from_bytes"sv,
    "plugin:image|from_path"sv,
    "plugin:image|new"sv,
    "plugin:image|rgba"sv,
    "plugin:image|size"sv,
    // menu
    "plugin:menu|append"sv,
    "plugin:menu|create_default"sv,
    "plugin:menu|get"sv,
    "plugin:menu|insert"sv,
    "plugin:menu|is_checked"sv,
    "plugin:menu|is_enabled"sv,
    "plugin:menu|items"sv,
    "plugin:menu|new"sv,
    "plugin:menu|popup"sv,
    "plugin:menu|prepend"sv,
    "plugin:menu|remove"sv,
    "plugin:menu|remove_at"sv,
    "plugin:menu|set_accelerator"sv,
    "plugin:menu|set_as_app_menu"sv,
    "plugin:menu|set_as_help_menu_for_nsapp"sv,
    "plugin:menu|set_as_window_menu"sv,
    "plugin:menu|set_as_windows_menu_for_nsapp"sv,
    "plugin:menu|set_checked"sv,
    "plugin:menu|set_enabled"sv,
    "plugin:menu|set_icon"sv,
    "plugin:menu|set_text"sv,
    "plugin:menu|text"sv,
    // path
    "plugin:path|basename"sv,
    "plugin:path|dirname"sv,
    "plugin:path|extname"sv,
    "plugin:path|is_absolute"sv,
    "plugin:path|join"sv,
    "plugin:path|normalize"sv,
    "plugin:path|resolve"sv,
    "plugin:path|resolve_directory"sv,
    // resources
    "plugin:resources|close"sv,
    // tray
    "plugin:tray|get_by_id"sv,
    "plugin:tray|new"sv,
    "plugin:tray|remove_by_id"sv,
    "plugin:tray|set_icon"sv,
    "plugin:tray|set_icon_as_template"sv,
    "plugin:tray|set_icon_with_as_template"sv,
    "plugin:tray|set_menu"sv,
    "plugin:tray|set_show_menu_on_left_click"sv,
    "plugin:tray|set_temp_dir_path"sv,
    "plugin:tray|set_title"sv,
    "plugin:tray|set_tooltip"sv,
    "plugin:tray|set_visible"sv,
    // webview
    "plugin:webview|get_all_webviews"sv,
    "plugin:webview|internal_toggle_devtools"sv,
    "plugin:webview|webview_position"sv,
    "plugin:webview|webview_size"sv,
    // window
    "plugin:window|activity_name"sv,
    "plugin:window|available_monitors"sv,
    "plugin:window|current_monitor"sv,
    "plugin:window|cursor_position"sv,
    "plugin:window|get_all_windows"sv,
    "plugin:window|inner_position"sv,
    "plugin:window|inner_size"sv,
    "plugin:window|internal_toggle_maximize"sv,
    "plugin:window|is_always_on_top"sv,
    "plugin:window|is_closable"sv,
    "plugin:window|is_decorated"sv,
    "plugin:window|is_enabled"sv,
    "plugin:window|is_focused"sv,
    "plugin:window|is_fullscreen"sv,
    "plugin:window|is_maximizable"sv,
    "plugin:window|is_maximized"sv,
    "plugin:window|is_minimizable"sv,
    "plugin:window|is_minimized"sv,
    "plugin:window|is_resizable"sv,
    "plugin:window|is_visible"sv,
    "plugin:window|monitor_from_point"sv,
    "plugin:window|outer_position"sv,
    "plugin:window|outer_size"sv,
    "plugin:window|primary_monitor"sv,
    "plugin:window|scale_factor"sv,
    "plugin:window|scene_identifier"sv,
    "plugin:window|start_dragging"sv,
    "plugin:window|theme"sv,
    "plugin:window|title"sv,
};
// Adding or removing a key without changing this count fails the build, so the size of the grant
// list cannot change unnoticed.
static_assert(std::size(kGranted) == 96);

}  // namespace

// Dotted numbers only: major 2, minor 10 and patch 0 give "2.10.0".
std::string PackageInfo::version_text() const {
  return std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
}

// A view of the static array, valid for the whole run.
std::span<const std::string_view> granted_commands() { return kGranted; }

// The cheapest checks come first. A page not served from the packed assets is refused whatever its
// window. Labels and keys must match exactly, letter case included, and the key search is a linear
// scan over the list.
bool command_allowed(std::string_view window_label, bool local_page, std::string_view key) {
  if (!local_page) return false;
  if (window_label != kDiskWindowLabel && window_label != kAboutWindowLabel) return false;
  return std::find(std::begin(kGranted), std::end(kGranted), key) != std::end(kGranted);
}

AppContext make_app_context() {
  AppContext ctx;
  ctx.product_name = "Tobbin";
  // Taken from kVersion on its own, while the three numbers in package_info come from separate
  // build constants.
  ctx.version = build_config::kVersion;
  ctx.identifier = "com.mavro.tobbin";
  ctx.frontend_dist = "../ui";
  ctx.content_security_policy = std::nullopt;
  ctx.global_page_object = true;
  // Only the updater's settings: an endpoint list holding one address, and its public key.
  ctx.facility_settings = nlohmann::json{
      {"updater",
       {{"endpoints", nlohmann::json::array({build_config::kUpdateEndpoint})},
        {"pubkey", build_config::kUpdatePubkey}}}};
  ctx.package_info = PackageInfo{
      .name = "Tobbin",
      .major = build_config::kVersionMajor,
      .minor = build_config::kVersionMinor,
      .patch = build_config::kVersionPatch,
      .authors = "Mavro",
      .description = "Keeps your working contexts as disks: load one to open its apps, files and sites.",
      .internal_name = "tobbin",
  };
  // This span and the assets span below both view static data, so the context returned by value
  // does not dangle.
  ctx.granted_commands = granted_commands();
  // The same two labels that command_allowed accepts.
  ctx.permitted_window_labels = {kDiskWindowLabel, kAboutWindowLabel};
  ctx.default_icon = default_icon_rgba();
  ctx.assets = all_assets();
  return ctx;
}

}  // namespace config
