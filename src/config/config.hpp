#pragma once
// The packaged configuration: everything about the program that is neither
// user data nor code, fixed when the program is built and never changed while
// it runs.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/assets.hpp"

namespace config {

struct PackageInfo {
  std::string name;
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  std::string authors;
  std::string description;
  std::string internal_name;

  std::string version_text() const;
};

inline constexpr std::string_view kDiskWindowLabel = "disk-window";
inline constexpr std::string_view kAboutWindowLabel = "about-window";

inline constexpr int kIconWidth = 32;
inline constexpr int kIconHeight = 32;
inline constexpr std::size_t kIconBytes = 4 * kIconWidth * kIconHeight;

// The default window icon: RGBA, 8 bits a channel, rows top to bottom.
std::span<const unsigned char, kIconBytes> default_icon_rgba();

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The project folder whose files were packed into `assets`.
  std::string frontend_dist;
  // None at the shell level: every page declares its own in a meta element.
  std::optional<std::string> content_security_policy;
  // The injected page object is available to every page.
  bool global_page_object = true;
  // {"updater": {"endpoints": [address], "pubkey": text}} and nothing else.
  nlohmann::json facility_settings;
  PackageInfo package_info;
  // Built-in shell commands the pages may call, and the windows that may.
  std::span<const std::string_view> granted_commands;
  std::array<std::string_view, 2> permitted_window_labels;
  std::span<const unsigned char, kIconBytes> default_icon = default_icon_rgba();
  std::span<const Asset> assets;
};

AppContext make_app_context();

// Keys "plugin:<family>|<command>" of the built-in commands granted to pages.
std::span<const std::string_view> granted_commands();

// Whether a page may call built-in command `key`: only a granted key, from a
// page served from the packed assets, in one of the program's two windows.
bool command_allowed(std::string_view window_label, bool local_page, std::string_view key);

}  // namespace config
