#pragma once
// The commands of the pages: the dispatcher and the command bodies.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings.hpp"
#include "shell/app.hpp"

namespace commands {

using json = nlohmann::json;

// The one handler of the pages' invocations. Returns false, leaving the call
// unsettled, for a name that matches no command.
bool dispatch_command(const shell::Invocation& inv);
bool invoke_handler(const shell::Invocation& inv);
// The names in the command table, for tests and tools.
std::vector<std::string> command_names();

// Disk names.
enum class DiskNameError { required, too_long };
struct ValidatedName {
  std::string name;                   // trimmed, when valid
  std::optional<DiskNameError> error;
};
ValidatedName validate_disk_name(const std::optional<std::string>& name);
// After a change of the disks list was stored: the tray menu from the stored
// document, then "disks-changed".
void notify_disks_changed(shell::App& app, const settings::Update& change);
// The answer of a change the store did not take.
json change_not_saved(const std::string& error);

json get_disks();
json create_disk(shell::App& app, const std::optional<std::string>& disk_name,
                 const std::optional<std::string>& id);
json rename_disk(shell::App& app, const std::string& disk_id, const std::optional<std::string>& new_name);
json delete_disk(shell::App& app, const std::string& disk_id);
json duplicate_disk(shell::App& app, const std::string& disk_id);
json reorder_disks(shell::App& app, const std::vector<std::string>& disk_ids);

json get_disk_config(const std::string& disk_id);
json save_disk_config(const std::string& disk_id, const std::optional<json>& config);
json add_external_files_to_disk(shell::App& app, const std::string& disk_id,
                                const std::optional<json>& files);
std::vector<json> external_file_entries(const json& files);

// The last name of a path, or the whole path when it has none; by the rules of
// this system's paths, or of Windows paths.
std::string path_display_name(std::string_view path);
std::string windows_path_display_name(std::string_view path);
std::string posix_path_display_name(std::string_view path);

json merge_partial_settings(const std::optional<json>& partial);
void merge_partial_into(json& doc, const std::optional<json>& partial);
json get_settings();
json save_settings(shell::App& app, const std::optional<json>& partial);
json preview_settings(shell::App& app, const std::optional<json>& partial);
void apply_text_scale(shell::App& app, double factor);
json analytics_config();
json log_js_error(const std::string& window_label, const std::string& message);

}  // namespace commands
