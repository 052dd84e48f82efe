/*
 * Gathers the visible entries of the Desktop or Downloads folder into one new labelled folder on
 * the Desktop. plan_clean_sweep is the shared first step: it picks the source, finds a free target
 * name and lists the entries sorted by lowercase name, and it creates and moves nothing.
 * preview_clean_sweep turns that plan into a list of items. clean_sweep creates the target folder
 * and then moves the planned entries in with move_into_folder. Both answer with JSON holding a
 * success flag and either an error text or the target folder's path.
 */
#include <algorithm>
#include <system_error>

#include "apps/apps.hpp"
#include "platform/fs.hpp"
#include "platform/known_folders.hpp"
#include "settings.hpp"
#include "text.hpp"

namespace apps {
namespace {

// Every target folder name is this prefix followed by the text from sweep_label.
constexpr std::string_view kFolderPrefix = "Tobbin Disk - ";
// Earlier sweeps' folders, whatever follows the hyphen.
constexpr std::string_view kSweptPrefix = "Tobbin Disk -";

// A missing source means the Desktop, and case and surrounding spaces are ignored, so " Downloads
// " selects the Downloads folder.
std::string normalized_source(const std::optional<std::string>& source) {
  return text::ascii_lower(text::trim(source.value_or("desktop")));
}

// Key for case-insensitive ordering; a path with no last name sorts as the empty string, before
// every named one.
std::string sort_key(const fs::path& p) { return text::to_lower(last_component(p).value_or("")); }

bool first_chars(std::string_view s, std::size_t count, std::string& out) {
  // Copies the first `count` characters of valid UTF-8 `s` into `out`;
  // false when `s` is shorter.
  std::size_t seen = 0, i = 0;
  for (; i < s.size(); ++i) {
    // Continuation bytes (10xxxxxx) do not start a character, so only lead bytes are counted. The
    // loop stops at the lead byte of character count+1, which leaves i at the byte length of the
    // first count characters: for "héllo" and 2, it counts h and é, stops at "l" with i at 3, and
    // out becomes "hé".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (seen == count) break;
    ++seen;
  }
  if (seen < count) return false;
  out.assign(s.substr(0, i));
  return true;
}

json failure(const std::string& error) { return {{"success", false}, {"error", error}}; }

}  // namespace

// A given label wins when it is non-empty after trimming. Otherwise the first ten characters of
// the timestamp are used, and "today" only when the timestamp is shorter than that.
std::string sweep_label(const std::optional<std::string>& date_label, std::string_view timestamp) {
  std::string label;
  if (date_label) label = text::trim(text::from_utf8_lossy(*date_label));
  if (label.empty() && !first_chars(text::from_utf8_lossy(timestamp), 10, label)) label = "today";

  // One "-" for every character that is not an ASCII letter, digit or "_".
  std::string out;
  // Each multi-byte character becomes a single "-" because its lead byte is replaced and its
  // continuation bytes are skipped, so "a b.é" yields "a-b--".
  for (unsigned char c : label) {
    if ((c & 0xC0) == 0x80) continue;  // rest of a character already replaced
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out += keep ? static_cast<char>(c) : '-';
  }
  return out;
}

// Three-way comparison of last names with case folded by text::to_lower; the int from compare is
// turned into a strong_ordering.
std::strong_ordering cmp_file_name_ci(const fs::path& a, const fs::path& b) {
  return sort_key(a).compare(sort_key(b)) <=> 0;
}

// Returns the plan or an error text; it reads the file system but creates and moves nothing.
std::variant<SweepPlan, std::string> plan_clean_sweep(const std::optional<std::string>& date_label,
                                                      const std::optional<std::string>& source) {
  using platform::KnownFolder;
  // The target always goes on the Desktop, so the Desktop must be found even when sweeping
  // Downloads.
  auto desktop = platform::known_folder(KnownFolder::desktop);
  if (!desktop) return std::string("Desktop folder not found");

  std::string src = normalized_source(source);
  std::optional<fs::path> source_dir;
  if (src == "downloads") {
    source_dir = platform::known_folder(KnownFolder::downloads);
    if (!source_dir) return std::string("Downloads folder not found");
  } else if (src == "desktop") {
    source_dir = platform::known_folder(KnownFolder::desktop);
    if (!source_dir) return std::string("Desktop folder not found");
  } else {
    // Echoes the normalized source, e.g. "Unsupported Clean Sweep source: documents".
    return "Unsupported Clean Sweep source: " + src;
  }

  const std::string base = std::string(kFolderPrefix) + sweep_label(date_label, settings::now_timestamp());
  SweepPlan plan;
  plan.target = *desktop / base;
  // A dangling link holds the name as much as a file does.
  std::error_code ec;
  // Tries the plain name, then appends " 2", " 3" and so on until nothing is found there. With "X"
  // taken, the target becomes "X 2"; with "X 2" also taken, it becomes "X 3".
  for (unsigned long n = 2; platform::symlink_status(plan.target, ec); ++n)
    plan.target = *desktop / (base + " " + std::to_string(n));

  // Compared by spelling only, with no links resolved.
  const bool source_is_desktop = source_dir->lexically_normal() == desktop->lexically_normal();
  std::vector<std::pair<std::string, fs::path>> taken;
  fs::directory_iterator it(*source_dir, ec);
  // A source that cannot be opened fails the whole plan with the system's error text.
  if (ec) return platform::os_error_text(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return platform::os_error_text(ec);
    const fs::path& path = it->path();
    // The sweep folder is never one of its own entries.
    if (path == plan.target) continue;
    auto name = last_component(path);
    // Hidden entries, whose names start with a dot, stay where they are.
    if (!name || name->front() == '.') continue;
    // On the Desktop, earlier sweep folders are left in place, so a new sweep does not nest them.
    if (source_is_desktop && name->starts_with(kSweptPrefix)) continue;
    taken.emplace_back(text::to_lower(*name), path);
  }
  // A failed increment can also end the loop, so the error is checked once more after it.
  if (ec) return platform::os_error_text(ec);

  // Stable, so names that are equal after lowercasing keep the order the directory listed them in.
  std::stable_sort(taken.begin(), taken.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [key, path] : taken) plan.entries.push_back(std::move(path));
  return plan;
}

json preview_clean_sweep(const std::optional<std::string>& date_label,
                         const std::optional<std::string>& source) {
  auto fail = [](const std::string& error) {
    return json{{"success", false}, {"error", error}, {"items", json::array()}};
  };
  // Checked here as well, so an unsupported source reports its own error even when the Desktop,
  // which plan_clean_sweep checks first, cannot be found.
  std::string src = normalized_source(source);
  if (src != "desktop" && src != "downloads") return fail("Unsupported Clean Sweep source: " + src);

  auto planned = plan_clean_sweep(date_label, source);
  if (auto* error = std::get_if<std::string>(&planned)) return fail(*error);
  const auto& plan = std::get<SweepPlan>(planned);

  json items = json::array();
  for (const auto& path : plan.entries) {
    std::error_code ec;
    // Links are followed; an entry whose status cannot be read is reported as a file.
    bool is_folder = fs::is_directory(fs::status(path, ec)) && !ec;
    // An entry without a last name shows its whole path as its name.
    items.push_back({{"name", last_component(path).value_or(path_text(path))},
                     {"path", path_text(path)},
                     {"kind", is_folder ? "folder" : "file"}});
  }
  return {{"success", true}, {"folder", path_text(plan.target)}, {"source", src}, {"items", items}};
}

// Moves entries one by one in plan order and stops at the first failure, leaving the entries
// already moved inside the folder; nullopt means every move succeeded.
std::optional<std::string> move_into_folder(const fs::path& folder, const std::vector<fs::path>& entries) {
  for (const auto& entry : entries) {
    fs::path destination = folder / entry.filename();
    // Something that appeared at the destination since the plan is kept.
    if (auto ec = platform::rename_no_replace(entry, destination))
      return "Could not move " + path_text(entry) + " to " + path_text(destination) + ": " +
             platform::os_error_text(ec);
  }
  return std::nullopt;
}

json clean_sweep(const std::optional<std::string>& date_label, const std::optional<std::string>& source) {
  auto planned = plan_clean_sweep(date_label, source);
  if (auto* error = std::get_if<std::string>(&planned)) return failure(*error);
  const auto& plan = std::get<SweepPlan>(planned);

  // Created only after a plan succeeded; an error here stops the sweep before any entry moves.
  if (auto ec = platform::create_directory(plan.target, 0777)) return failure(platform::os_error_text(ec));
  if (auto error = move_into_folder(plan.target, plan.entries)) return failure(*error);
  return {{"success", true}, {"folder", path_text(plan.target)}};
}

}  // namespace apps
