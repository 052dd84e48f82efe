/*
 * Builds the shared application list and probes for browsers. Executables found under the program
 * roots, then the desktop's installed applications, feed one record list through a shared set of
 * lower-cased names, so the first source to offer a name keeps it. The records are sorted by
 * lower-cased name, turned into entries and swapped into AppsList under its mutex, and
 * applications and get_applications_list copy them out under the same lock.
 * installed_browser_entries keeps the fixed candidates whose paths exist.
 */
#include <algorithm>
#include <system_error>

#include "apps/apps.hpp"
#include "platform/fs.hpp"
#include "platform/installed_apps.hpp"
#include "text.hpp"

namespace apps {
namespace {

// Root folders are depth 0, so executables up to three folders below a root are found.
constexpr unsigned kMaxDepth = 3;

// The variable's value when it is set, not empty and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  auto v = platform::get_env(name);
  // Round-tripping through the lossy decoder changes only ill-formed text, so any change means the
  // value is not valid UTF-8.
  if (!v || v->empty() || text::from_utf8_lossy(*v) != *v) return std::nullopt;
  return v;
}

// The display name of an executable found directly in `folder`, or none when
// the file is not to be listed.
std::optional<std::string> display_name(const fs::path& folder, const std::string& stem) {
  auto folder_name = last_component(folder);
  if (!folder_name) return std::nullopt;
  // Programs that keep their executables in an "Application" folder are
  // known by the folder above it.
  if (text::ascii_lower(*folder_name) == "application") return last_component(parent_folder(folder));
  return stem;
}

void consider_file(const fs::path& folder, const fs::path& path, const std::string& name,
                   std::vector<ScanRecord>& list, std::set<std::string>& seen) {
  auto dot = name.rfind('.');
  // A name with no dot, or whose only dot leads, has no extension to test.
  if (dot == std::string::npos || dot == 0) return;
  if (text::ascii_lower(std::string_view(name).substr(dot + 1)) != "exe") return;
  std::string stem = name.substr(0, dot);
  std::string stem_ascii = text::ascii_lower(stem);
  // Uninstallers are matched by exact stem in ASCII lower case; any stem containing "update" in
  // any case, such as "AutoUpdater", is skipped too.
  if (stem_ascii == "unins000" || stem_ascii == "uninstall") return;
  if (text::to_lower(stem).find("update") != std::string::npos) return;
  auto shown = display_name(folder, stem);
  if (!shown) return;
  if (!seen.insert(text::to_lower(*shown)).second) return;
  list.push_back({*shown, path, name, ""});
}

}  // namespace

json to_json(const AppEntry& e) { return {{"name", e.name}, {"path", e.path}}; }

void scan_executables(const fs::path& folder, unsigned depth, std::vector<ScanRecord>& list,
                      std::set<std::string>& seen) {
  if (depth > kMaxDepth) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // Kinds come from the listing itself: no entry is opened or followed.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error while advancing ends this folder's listing silently; records already added stay in
    // the list.
    if (ec) return;
    const fs::directory_entry& entry = *it;
    std::string name = text::from_utf8_lossy(entry.path().filename().native());
    if (name.empty() || name.front() == '.') continue;
    std::error_code kind_ec;
    // Symbolic links are skipped, so no link is followed and the scan cannot loop through one.
    if (entry.is_symlink(kind_ec) || kind_ec) continue;
    if (entry.is_directory(kind_ec)) {
      if (!kind_ec) scan_executables(entry.path(), depth + 1, list, seen);
      continue;
    }
    // Anything else that is not a plain file (a FIFO, a socket) is left alone.
    if (!entry.is_regular_file(kind_ec) || kind_ec) continue;
    consider_file(folder, entry.path(), name, list, seen);
  }
}

std::vector<fs::path> program_roots() {
  std::vector<fs::path> roots;
  if (auto v = env_text("ProgramFiles")) roots.emplace_back(*v);
  if (auto v = env_text("ProgramFiles(x86)")) roots.emplace_back(*v);
  // Only the Programs subfolder of LocalAppData is scanned; an unset, empty or ill-formed variable
  // adds no root.
  if (auto v = env_text("LocalAppData")) roots.push_back(fs::path(*v) / "Programs");
  return roots;
}

void add_installed_apps(const std::vector<platform::InstalledApp>& installed, std::vector<ScanRecord>& list,
                        std::set<std::string>& seen) {
  for (const auto& app : installed) {
    // Entries lacking a name, entry file or program are skipped before they can claim a name.
    if (app.name.empty() || app.entry.empty() || app.program.empty()) continue;
    std::string name = text::from_utf8_lossy(app.name);
    if (!seen.insert(text::to_lower(name)).second) continue;
    // The application is its entry: started through it, the field codes of
    // its command give a document its place.
    auto program = last_component(fs::path(app.program)).value_or("");
    list.push_back({std::move(name), fs::path(app.entry), std::move(program), app.icon});
  }
}

void build_apps_list(shell::App& app) { build_apps_list(app, platform::installed_apps()); }

void build_apps_list(shell::App& app, const std::vector<platform::InstalledApp>& installed) {
  std::vector<ScanRecord> records;
  std::set<std::string> seen;
  for (const auto& root : program_roots()) scan_executables(root, 0, records, seen);
  add_installed_apps(installed, records, seen);

  std::vector<std::pair<std::string, ScanRecord>> keyed;
  keyed.reserve(records.size());
  // The key is computed once per record; since every name passed the seen set, no two keys are
  // equal.
  for (auto& r : records) keyed.emplace_back(text::to_lower(r.name), std::move(r));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<AppEntry> entries;
  entries.reserve(keyed.size());
  for (auto& [key, r] : keyed)
    entries.push_back({std::move(r.name), path_text(r.path), text::from_utf8_lossy(r.program), std::move(r.icon)});

  auto& list = app.manage<AppsList>();
  // The lock is held only while the finished list replaces the old one.
  std::lock_guard lock(list.mutex);
  list.entries = std::move(entries);
}

std::vector<AppEntry> applications(shell::App& app) {
  auto& list = app.manage<AppsList>();
  std::lock_guard lock(list.mutex);
  // Returned by value under the lock, so callers get a copy unaffected by a later rebuild.
  return list.entries;
}

json get_applications_list(shell::App& app) {
  json out = json::array();
  for (const auto& e : applications(app)) out.push_back(to_json(e));
  return out;
}

std::vector<BrowserCandidate> browser_candidates() {
  return {
      {"Google Chrome", "/usr/bin/google-chrome"},
      {"Firefox", "/usr/bin/firefox"},
      {"Microsoft Edge", "/usr/bin/microsoft-edge"},
      {"Brave", "/usr/bin/brave-browser"},
      {"Opera", "/usr/bin/opera"},
  };
}

json installed_browser_entries(const std::vector<BrowserCandidate>& candidates) {
  json out = json::array();
  for (const auto& c : candidates) {
    std::error_code ec;
    auto st = fs::status(c.path, ec);
    // fs::status follows links, so a broken link counts as absent; an error also skips the
    // candidate.
    if (ec || !fs::exists(st)) continue;
    out.push_back({{"name", c.name}, {"path", c.path}});
  }
  return out;
}

json get_installed_browsers() { return installed_browser_entries(browser_candidates()); }

}  // namespace apps
