// Ejecting: which applications an eject would close, and closing them.
#include <algorithm>
#include <limits>

#include "launch/launch.hpp"
#include "platform/installed_apps.hpp"
#include "settings.hpp"
#include "tray.hpp"
#include "text.hpp"

namespace launch {

const std::vector<std::string> SYSTEM_PROCESS_NAMES = {
    "system",       "smss.exe",    "csrss.exe",       "wininit.exe",    "winlogon.exe",
    "services.exe", "lsass.exe",   "svchost.exe",     "dwm.exe",        "explorer.exe",
    "taskmgr.exe",  "conhost.exe", "cmd.exe",         "powershell.exe", "wsl.exe",
    "node.exe",     "taskkill.exe", "tasklist.exe",   "tobbin.exe",     "msedgewebview2.exe"};

namespace {

// The Linux desktop's own processes: closing one would take the session, the
// display or our own web views down with it.
const std::vector<std::string> DESKTOP_PROCESS_NAMES = {
    // X servers
    "xorg", "xvfb", "xwayland",
    // window managers, compositors, shells, panels and desktops
    "openbox", "mutter", "kwin_x11", "kwin_wayland", "xfwm4", "metacity", "marco", "muffin", "gnome-shell",
    "plasmashell", "xfce4-panel", "xfdesktop", "lxpanel", "lxqt-panel", "mate-panel", "budgie-panel", "cinnamon",
    // session and bus daemons
    "gnome-session-binary", "xfce4-session", "lxsession", "dbus-daemon", "dbus-broker", "systemd",
    // the web view's helper processes
    "webkitwebprocess", "webkitnetworkprocess"};

const char* const kListingFailed = "Could not read open applications";

// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> parse_pid(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The last component of a path, as a file name; none for a root, an empty
// path or one ending in "..".
std::optional<std::string_view> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") last = part;
    i = end + 1;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::vector<OpenApp> parse_window_owner_lines(std::string_view text) {
  std::vector<OpenApp> apps;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    auto pid = parse_pid(text::trim(line.substr(0, tab)));
    if (!pid) continue;
    std::string executable = text::trim(line.substr(tab + 1));
    if (executable.empty()) continue;
    apps.push_back(OpenApp{std::move(executable), *pid, 0, {}, {}, {}, {}});
  }
  return apps;
}

void add_protected_name(std::set<std::string>& names, std::string_view name) {
  std::string trimmed = text::trim(name);
  if (trimmed.empty()) return;
  std::string lower = text::to_lower(trimmed);
  if (!ends_with(lower, ".exe")) names.insert(lower + ".exe");
  names.insert(std::move(lower));
}

namespace {

const std::string* text_of(const json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::set<std::string> protected_process_names(Services& services) { return spared_processes(services).names; }

Spared spared_processes(Services& services) {
  json keep_open = json::array();
  {
    json doc = settings::load_settings();
    auto it = doc.find("persistentApps");
    if (it != doc.end() && it->is_array()) keep_open = std::move(*it);
  }

  Spared spared;
  std::set<std::string>& names = spared.names;
  names.insert(SYSTEM_PROCESS_NAMES.begin(), SYSTEM_PROCESS_NAMES.end());
  names.insert(DESKTOP_PROCESS_NAMES.begin(), DESKTOP_PROCESS_NAMES.end());
  if (auto own = services.own_executable_name(); own && !own->empty())
    names.insert(text::to_lower(text::from_utf8_lossy(*own)));

  for (const json& entry : keep_open) {
    if (!entry.is_object()) continue;
    for (const char* key : {"name", "executableName"})
      if (const std::string* text = text_of(entry, key)) add_protected_name(names, *text);
    const std::string* path = text_of(entry, "path");
    if (!path) continue;
    if (auto file = last_component(*path)) add_protected_name(names, *file);
    // A program's own name often is not the one its windows run under (a
    // launcher script, an interpreter, a wrapper): the desktop's own ties
    // between windows, processes and entries tell those apart.
    if (platform::is_desktop_entry(*path)) {
      auto ties = platform::desktop_entry_ties(*path);
      for (const auto& name : ties.process_names) add_protected_name(names, name);
      for (const auto& c : ties.window_classes) spared.window_classes.insert(text::to_lower(c));
      spared.entry_files.insert(ties.files.begin(), ties.files.end());
      spared.programs.insert(ties.programs.begin(), ties.programs.end());
    } else if (!path->empty() && path->front() == '/') {
      // The file runs as itself, or something runs as the file: an
      // AppImage's program, a script's interpreter, what a launcher we
      // started runs.
      spared.program_files.insert(*path);
      if (auto resolved = platform::resolved_path(*path)) {
        spared.programs.insert(*resolved);
        spared.program_files.insert(std::move(*resolved));
      }
    } else if (auto program = platform::resolved_program(*path)) {
      spared.programs.insert(std::move(*program));  // a bare name, found on PATH
    }
  }
  return spared;
}

bool Spared::spares(const OpenApp& app) const {
  if (names.count(text::to_lower(app.executable))) return true;
  if (!app.exe_path.empty() && programs.count(app.exe_path)) return true;
  for (const auto& c : app.window_classes)
    if (window_classes.count(text::to_lower(c))) return true;
  for (const auto& f : app.launched_from)
    if (entry_files.count(f)) return true;
  for (const auto& f : app.program_files)
    if (program_files.count(f)) return true;
  return false;
}

json get_apps_that_would_close(Services& services) {
  auto listing = services.list_open_apps();
  if (!listing) return json{{"apps", json::array()}, {"available", false}, {"error", kListingFailed}};

  auto spared = spared_processes(services);
  std::set<std::string> met;
  std::vector<std::pair<std::string, std::string>> kept;  // lower-cased, as listed
  for (const OpenApp& app : *listing) {
    if (spared.spares(app)) continue;
    std::string lower = text::to_lower(app.executable);
    if (!met.insert(lower).second) continue;
    kept.emplace_back(std::move(lower), app.executable);
  }
  // std::string compares as unsigned bytes: the UTF-8 byte order.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  json apps = json::array();
  for (auto& k : kept) apps.push_back(std::move(k.second));
  return json{{"apps", std::move(apps)}, {"available", true}};
}

json close_all_apps(shell::App& app, Services& services, const std::optional<std::vector<std::string>>& confirmed) {
  if (auto listing = services.list_open_apps()) {
    auto spared = spared_processes(services);
    // The preview lists a name once whatever its case.
    std::set<std::string> agreed;
    if (confirmed)
      for (const auto& name : *confirmed) agreed.insert(text::to_lower(name));
    std::set<std::uint32_t> handled;
    std::vector<OpenApp> to_end;
    for (const OpenApp& open : *listing) {
      if (!handled.insert(open.pid).second) continue;
      if (spared.spares(open)) continue;
      if (confirmed && !agreed.count(text::to_lower(open.executable))) continue;
      to_end.push_back(open);
    }
    // Together, so that the grace each gets to save its state is shared
    // rather than added up; a process that will not end is left alone.
    if (!to_end.empty()) services.end_processes(to_end);
  }
  tray::refresh_after(app, settings::set_current_disk(std::nullopt));
  return json{{"success", true}};
}

}  // namespace launch
