/*
 * Reads and edits the launch part of one stored disk, and turns chosen files or folders into
 * entries of its external-file list. Edits run inside settings::update, whose callback fills the
 * answer and returns true only when the document should be written. A store error replaces that
 * answer with change_not_saved. Display names come from path_display_name, which takes the last
 * normal part of a path by Windows rules on Windows and by POSIX rules elsewhere, and falls back
 * to the whole path.
 */
#include "commands/commands.hpp"
#include "settings.hpp"

namespace commands {
namespace {

json not_found() { return json{{"success", false}, {"error", "Disk not found"}}; }

// Only Windows paths treat a backslash as a separator.
bool is_separator(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

// The last normal component, skipping empty names and inner "."; none when the
// path ends in a root, a drive, "." or "..".
std::optional<std::string_view> last_component(std::string_view rest, bool rooted, bool windows) {
  std::optional<std::string_view> last;
  bool first = !rooted;
  std::size_t i = 0;
  // Runs one step past the end, so the final part, possibly empty, is also seen.
  while (i <= rest.size()) {
    std::size_t j = i;
    while (j < rest.size() && !is_separator(rest[j], windows)) ++j;
    std::string_view part = rest.substr(i, j - i);
    // Empty parts from doubled or trailing separators are skipped, and so is an inner ".". A
    // leading "." of an unrooted path is kept, so "./" yields no name. For "a/./b/" the parts are
    // a, . and b, and the result is b; for "a/.." the last part is "..", so there is none.
    if (!part.empty() && !(part == "." && !first)) {
      last = part;
      first = false;
    }
    i = j + 1;
  }
  if (!last || *last == "." || *last == "..") return std::nullopt;
  return last;
}

}  // namespace

std::string windows_path_display_name(std::string_view path) {
  std::string_view rest = path;
  bool rooted = false;
  if (rest.size() >= 2 && is_separator(rest[0], true) && is_separator(rest[1], true)) {
    // A UNC or device prefix: its server and share (or "?" and the volume) are not names.
    rest.remove_prefix(2);
    // Skips two parts, so "\\server\share\dir" leaves "dir"; a prefix with fewer parts leaves
    // nothing.
    for (int skip = 0; skip < 2; ++skip) {
      std::size_t j = 0;
      while (j < rest.size() && !is_separator(rest[j], true)) ++j;
      rest.remove_prefix(j < rest.size() ? j + 1 : j);
    }
    rooted = true;
  } else if (rest.size() >= 2 && rest[1] == ':' &&
             ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    // A drive letter counts as a root even without a following separator, so "C:file" names file
    // and "C:" alone has no name.
    rest.remove_prefix(2);
    rooted = true;
  }
  if (!rest.empty() && is_separator(rest[0], true)) rooted = true;
  auto last = last_component(rest, rooted, true);
  // With no name, as for "C:\" or "\\server\share", the path is shown unchanged.
  return last ? std::string(*last) : std::string(path);
}

std::string posix_path_display_name(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  auto last = last_component(path, rooted, false);
  return last ? std::string(*last) : std::string(path);
}

std::string path_display_name(std::string_view path) {
#ifdef _WIN32
  return windows_path_display_name(path);
#else
  return posix_path_display_name(path);
#endif
}

// Skips items that are not objects or lack a string path. A missing or non-string name falls back
// to the path's display name. Kind is "folder" only for that exact string, and any other value
// gives "file".
std::vector<json> external_file_entries(const json& files) {
  std::vector<json> entries;
  if (!files.is_array()) return entries;
  for (const auto& f : files) {
    if (!f.is_object()) continue;
    auto path = f.find("path");
    if (path == f.end() || !path->is_string()) continue;
    const auto& p = path->get_ref<const std::string&>();
    auto name = f.find("name");
    auto kind = f.find("kind");
    bool folder = kind != f.end() && kind->is_string() && *kind == "folder";
    entries.push_back(json{{"name", name != f.end() && name->is_string() ? name->get<std::string>()
                                                                          : path_display_name(p)},
                           {"path", p},
                           {"kind", folder ? "folder" : "file"}});
  }
  return entries;
}

json get_disk_config(const std::string& disk_id) {
  json doc = settings::load_settings();
  const json* disk = settings::find_disk(doc, disk_id);
  // A null answer, not a failure object, when no disk has this id.
  if (!disk) return nullptr;
  // Absent fields come back as null instead of being left out.
  auto copy = [&](const char* key) { return disk->contains(key) ? disk->at(key) : json(nullptr); };
  auto launch = disk->find("launch");
  return json{{"id", copy("id")},
              {"name", copy("name")},
              {"createdAt", copy("createdAt")},
              {"launch", settings::normalize_launch_config(launch == disk->end() ? nullptr : &*launch)}};
}

json save_disk_config(const std::string& disk_id, const std::optional<json>& config) {
  json result;
  auto outcome = settings::update([&](json& doc) {
    json* disk = settings::find_disk(doc, disk_id);
    if (!disk) {
      result = not_found();
      return false;
    }
    const json* launch = nullptr;
    // Without a config object or a launch key, the launch is normalized from nothing and replaces
    // the stored one.
    if (config && config->is_object()) {
      auto it = config->find("launch");
      if (it != config->end()) launch = &*it;
    }
    (*disk)["launch"] = settings::normalize_launch_config(launch);
    result = json{{"success", true}};
    return true;
  });
  if (outcome.error) return change_not_saved(*outcome.error);
  return result;
}

json add_external_files_to_disk(shell::App& app, const std::string& disk_id,
                                const std::optional<json>& files) {
  json result;
  auto outcome = settings::update([&](json& doc) {
    json* disk = settings::find_disk(doc, disk_id);
    if (!disk) {
      result = not_found();
      return false;
    }
    auto entries = external_file_entries(files ? *files : json::array());
    // The count is reported even when it is zero. The callback then returns false, so nothing is
    // written and no event follows.
    result = json{{"success", true}, {"added", entries.size()}};
    if (entries.empty()) return false;
    // operator[] creates the launch object and the externalFiles array when the disk has none.
    json& list = (*disk)["launch"]["externalFiles"];
    for (auto& e : entries) list.push_back(std::move(e));
    return true;
  });
  if (outcome.error) return change_not_saved(*outcome.error);
  // Listeners hear of the change only when the store wrote it.
  if (outcome.written) notify_disks_changed(app, outcome);
  return result;
}

}  // namespace commands
