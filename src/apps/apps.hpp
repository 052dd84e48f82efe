#pragma once
// Installed applications and browsers, the pickers, opening files, and
// Clean Sweep of the Desktop or Downloads folder.
#include <compare>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/installed_apps.hpp"
#include "shell/app.hpp"

namespace apps {

namespace fs = std::filesystem;
using json = nlohmann::json;

// ---- paths as text ----

// The path's bytes as UTF-8 text, ill-formed sequences replaced by U+FFFD.
std::string path_text(const fs::path& p);
// The last normal component, ignoring trailing separators and "."; none for
// "/", "", "." and a path ending in "..".
std::optional<std::string> last_component(const fs::path& p);
// The folder that holds the last component; empty when there is none.
fs::path parent_folder(const fs::path& p);
// A file name's stem: without the last "." and what follows it; a name whose
// only "." leads (".bashrc") is all stem. None when there is no name.
std::optional<std::string> file_stem(const fs::path& p);

// ---- installed applications ----

// The pages see `name` and `path`; the picker also searches the program's
// file name and shows the icon.
struct AppEntry {
  std::string name;
  std::string path;
  std::string program;
  std::string icon;
};
json to_json(const AppEntry& e);

// Managed state: filled once at start-up, read by the pages.
struct AppsList {
  std::mutex mutex;
  std::vector<AppEntry> entries;
};

struct ScanRecord {
  std::string name;
  fs::path path;
  std::string program;  // the program's file name
  std::string icon;
};

// Scans the program folders, then adds the desktop's installed applications,
// and replaces the content of AppsList.
void build_apps_list(shell::App& app);
// The same with the desktop's applications given.
void build_apps_list(shell::App& app, const std::vector<platform::InstalledApp>& installed);
// Collects the executables of `folder` and of its subfolders down to three
// levels below a root (depth 0), first lower-cased name wins.
void scan_executables(const fs::path& folder, unsigned depth, std::vector<ScanRecord>& list,
                      std::set<std::string>& seen);
// Appends the desktop's applications in their order; as in the scan, the
// first of several with the same lower-cased name wins.
void add_installed_apps(const std::vector<platform::InstalledApp>& installed, std::vector<ScanRecord>& list,
                        std::set<std::string>& seen);
// The roots that build_apps_list scans, in order.
std::vector<fs::path> program_roots();
// A copy of AppsList's entries.
std::vector<AppEntry> applications(shell::App& app);
// A copy of AppsList as an array of {name, path}.
json get_applications_list(shell::App& app);

// ---- browsers ----

struct BrowserCandidate {
  std::string name;
  std::string path;
};
// The five browsers probed, in order.
std::vector<BrowserCandidate> browser_candidates();
// {name, path} of each candidate whose path exists (links followed), in order.
json installed_browser_entries(const std::vector<BrowserCandidate>& candidates);
json get_installed_browsers();

// ---- pickers and opening files ----

// {name, path} of the application chosen from the catalogue, or null. Never
// from the main thread.
json pick_application(shell::App& app);
// {kind, name, path} of the chosen file or folder, or null. Never from the
// main thread.
json pick_external_location(shell::App& app, const std::string& kind);
// "" when the target was handed to its handler, else the failure text.
std::string open_file(const std::string& file_path);

// ---- Clean Sweep ----

struct SweepPlan {
  fs::path target;                // on the Desktop, not yet created
  std::vector<fs::path> entries;  // in the order they move
};

// The plan, or the text of why there is none. Changes nothing.
std::variant<SweepPlan, std::string> plan_clean_sweep(const std::optional<std::string>& date_label,
                                                      const std::optional<std::string>& source);
json preview_clean_sweep(const std::optional<std::string>& date_label,
                         const std::optional<std::string>& source);
json clean_sweep(const std::optional<std::string>& date_label, const std::optional<std::string>& source);

// Moves each entry into `folder` under its own name, in order, never
// replacing what is already there; stops at the first failure and returns
// its text.
std::optional<std::string> move_into_folder(const fs::path& folder, const std::vector<fs::path>& entries);

// Orders paths by their lower-cased last components, compared as UTF-8 bytes.
std::strong_ordering cmp_file_name_ci(const fs::path& a, const fs::path& b);

// The label that ends the sweep folder's name: ASCII letters, digits, "_"
// and "-" only.
std::string sweep_label(const std::optional<std::string>& date_label, std::string_view timestamp);

}  // namespace apps
