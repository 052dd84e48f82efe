#include "settings.hpp"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "diagnostics.hpp"
#include "platform/fs.hpp"
#include "storage/storage.hpp"
#include "text.hpp"

namespace settings {
namespace {

constexpr std::uint32_t kPrivateDir = 0700;
constexpr std::uint32_t kPrivateFile = 0600;
constexpr const char* kStoreName = "settings.json";
constexpr const char* kLockName = "settings.json.lock";

// Every load-change-write of this process, and the cleaning at start.
std::mutex g_store_mutex;
// Changes stored by this process; raised under g_store_mutex once a write is
// complete, so that a reader who sees a count also sees those writes.
std::atomic<std::uint64_t> g_revision{0};

std::mutex g_files_mutex;
StoreFiles g_files;

std::error_code read_store_file(const std::filesystem::path& path, std::string& out) {
  std::function<std::error_code(const std::filesystem::path&, std::string&)> read;
  {
    std::lock_guard lock(g_files_mutex);
    read = g_files.read;
  }
  return read ? read(path, out) : platform::read_file(path, out);
}

std::error_code replace_store_file(const std::filesystem::path& path, std::string_view text) {
  std::function<std::error_code(const std::filesystem::path&, std::string_view, std::uint32_t)> replace;
  {
    std::lock_guard lock(g_files_mutex);
    replace = g_files.replace;
  }
  return replace ? replace(path, text, kPrivateFile) : platform::replace_file_atomically(path, text, kPrivateFile);
}

// The texts for the user of a change that was not stored.
std::string not_saved(const std::error_code& ec) {
  return "The change could not be saved: " + platform::os_error_text(ec);
}

std::string not_read(const std::error_code& ec) {
  return "The settings could not be read, so the change was not saved: " + platform::os_error_text(ec);
}

enum class StoreState { missing, document, not_a_document, unreadable };

struct StoreRead {
  StoreState state = StoreState::missing;
  std::optional<json> doc;  // a document
  std::error_code error;    // unreadable: why
};

// Only "does not exist" means there is no store. A store that cannot be
// opened or read now (permissions, too many open files, an I/O error) may be
// readable again later, so it must never be written over.
StoreRead read_store(const std::filesystem::path& path) {
  std::string bytes;
  auto ec = read_store_file(path, bytes);
  if (!ec) {
    auto doc = parse_document(bytes);
    if (doc) return {StoreState::document, std::move(doc), {}};
    return {StoreState::not_a_document, std::nullopt, {}};
  }
  if (ec == std::errc::no_such_file_or_directory) return {StoreState::missing, std::nullopt, {}};
  // A folder or a FIFO in its place will never read as a store: it is kept
  // aside whole, like a file that does not parse.
  std::error_code sec;
  auto st = std::filesystem::status(path, sec);
  if (!sec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st))
    return {StoreState::not_a_document, std::nullopt, {}};
  return {StoreState::unreadable, std::nullopt, ec};
}

std::string refuse_unreadable(const std::filesystem::path& path, const std::error_code& ec) {
  diagnostics::line("could not read " + path.string() + ": " + platform::os_error_text(ec) +
                    "; it was left as it is and the change was not saved");
  return not_read(ec);
}

// Renames the store that is not a document out of the way; none when done.
std::optional<std::string> keep_aside(const std::filesystem::path& path) {
  std::string stamp_text = now_timestamp();
  std::string compact;
  for (char c : stamp_text.substr(0, 19))
    if (c != '-' && c != ':') compact += c;
  std::error_code err;
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path aside = path;
    aside += ".corrupt-" + compact + "Z" + (n > 1 ? "-" + std::to_string(n) : "");
    err = platform::rename_no_replace(path, aside);
    if (!err) {
      diagnostics::line("settings.json could not be loaded; it was kept as " + aside.string());
      return std::nullopt;
    }
    if (err != std::errc::file_exists) break;
  }
  diagnostics::line("could not keep aside the unloadable " + path.string() + ": " + platform::os_error_text(err) +
                    "; the change was not saved");
  return not_saved(err);
}

// Makes way for a new store over one found in `current`: none when it may be
// written.
std::optional<std::string> prepare_to_replace(const std::filesystem::path& path, const StoreRead& current) {
  switch (current.state) {
    case StoreState::missing:
    case StoreState::document:
      return std::nullopt;
    case StoreState::not_a_document:
      return keep_aside(path);
    case StoreState::unreadable:
      return refuse_unreadable(path, current.error);
  }
  return std::nullopt;
}

// Writes `doc` over the store at `path`, found a moment ago in `current` (or
// read now when none is given).
std::optional<std::string> replace_store(const std::filesystem::path& path, const json& doc,
                                         const StoreRead* current) {
  std::string text;
  try {
    text = to_file_text(doc);
  } catch (const std::exception& e) {
    diagnostics::line(std::string("could not write settings.json: ") + e.what());
    return std::string("The change could not be saved: ") + e.what();
  }
  std::optional<std::string> refused;
  if (current) {
    refused = prepare_to_replace(path, *current);
  } else {
    // A store this writer has not read may be anything: it is read first.
    refused = prepare_to_replace(path, read_store(path));
  }
  if (refused) return refused;
  if (auto ec = replace_store_file(path, text)) {
    diagnostics::line("could not write " + path.string() + ": " + platform::os_error_text(ec) +
                      "; the change was not saved");
    return not_saved(ec);
  }
  return std::nullopt;
}

// The document a read gives: the store's, else the default one; repaired.
json loaded_document(StoreRead&& read) {
  json doc = read.doc ? std::move(*read.doc) : default_document();
  repair(doc);
  return doc;
}

json* member(json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool is_true(json& obj, const char* key) {
  json* v = member(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

// Whole numbers of the JSON text that fit a signed 64-bit number and are > 0.
bool positive_whole(const json* v) {
  if (!v) return false;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u > 0 && u <= static_cast<std::uint64_t>(INT64_MAX);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>() > 0;
  return false;
}

bool valid_window_size(json& entry) {
  return entry.is_object() && positive_whole(member(entry, "width")) &&
         positive_whole(member(entry, "height"));
}

json default_order() { return json::array({"apps", "urls", "externalFiles"}); }

// Keeps only the members named in `keys` of an object.
void keep_only(json& obj, std::initializer_list<std::string_view> keys) {
  auto& members = obj.get_ref<json::object_t&>();
  for (auto it = members.begin(); it != members.end();) {
    bool wanted = std::find(keys.begin(), keys.end(), std::string_view(it->first)) != keys.end();
    it = wanted ? std::next(it) : members.erase(it);
  }
}

// The repairs below change the parsed document where it stands: a store of
// thousands of disks is neither copied nor rebuilt.

void repair_browser_window(json& entry, std::size_t position) {
  if (!entry.is_object()) entry = json::object();
  keep_only(entry, {"name", "urls"});
  json* name = member(entry, "name");
  std::string trimmed = name && name->is_string() ? text::trim(name->get_ref<const std::string&>()) : "";
  if (trimmed.empty()) entry["name"] = "Window " + std::to_string(position);
  else if (!name->is_string() || name->get_ref<const std::string&>() != trimmed) entry["name"] = std::move(trimmed);
  json* urls = member(entry, "urls");
  if (urls && urls->is_array()) {
    auto& list = urls->get_ref<json::array_t&>();
    list.erase(std::remove_if(list.begin(), list.end(), [](const json& u) { return !u.is_string(); }), list.end());
  } else {
    entry["urls"] = json::array();
  }
}

void repair_launch_config(json& config) {
  if (!config.is_object()) config = json::object();
  keep_only(config, {"apps", "externalFiles", "order", "browser", "browserWindows"});
  for (const char* key : {"apps", "externalFiles"}) {
    json* v = member(config, key);
    if (!(v && v->is_array())) config[key] = json::array();
  }
  if (json* order = member(config, "order"); !(order && order->is_array())) config["order"] = default_order();
  if (json* browser = member(config, "browser"); browser && !browser->is_object()) config.erase("browser");
  json* windows = member(config, "browserWindows");
  if (windows && windows->is_array()) {
    std::size_t position = 0;
    for (auto& element : *windows) repair_browser_window(element, ++position);
  } else {
    config["browserWindows"] = json::array();
  }
}

void repair_disk(json& disk) {
  if (!disk.is_object()) disk = json::object();
  keep_only(disk, {"id", "name", "createdAt", "openCount", "launch"});
  if (json* id = member(disk, "id"); !(id && id->is_string())) disk["id"] = new_uuid();
  if (json* name = member(disk, "name"); !(name && name->is_string())) disk["name"] = "Untitled";
  if (json* created = member(disk, "createdAt"); !(created && created->is_string())) disk["createdAt"] = now_timestamp();
  json* count = member(disk, "openCount");
  std::uint64_t open_count = 0;
  if (count && count->is_number_unsigned()) open_count = count->get<std::uint64_t>();
  else if (count && count->is_number_integer() && count->get<std::int64_t>() >= 0)
    open_count = static_cast<std::uint64_t>(count->get<std::int64_t>());
  disk["openCount"] = open_count;
  repair_launch_config(disk["launch"]);
}

}  // namespace

std::filesystem::path settings_path() { return storage::data_dir() / kStoreName; }

bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[': case '{':
        if (++depth > limit) return false;
        break;
      case ']': case '}': --depth; break;
      default: break;
    }
  }
  return true;
}

namespace {

// The JSON library's own document builder, stopping the parse at the first
// bracket that nests deeper than the limit: the text is read once.
class BoundedBuilder {
 public:
  BoundedBuilder(json& out, int limit) : dom_(out, false), limit_(limit) {}
  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& text) { return dom_.number_float(v, text); }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return ++depth_ <= limit_ && dom_.start_object(n); }
  bool key(json::string_t& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return ++depth_ <= limit_ && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;  // not JSON, or a number out of range
  }

 private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  int limit_;
  int depth_ = 0;
};

}  // namespace

std::optional<json> parse_within(std::string_view text, int limit) {
  try {
    json doc;
    BoundedBuilder builder(doc, limit);
    if (!json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
    return doc;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<json> parse_document(std::string_view text) {
  // The JSON reader would skip a byte-order mark; the store never has one.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  // The JSON reader stops at a NUL byte as if the text ended there; JSON has
  // no place for one, so a store holding any is not a document.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  auto doc = parse_within(text, kMaxDepth);
  if (!doc || !doc->is_object()) return std::nullopt;
  return doc;
}

json default_window_sizes() {
  return json{{"main", {{"width", 540u}, {"height", 440u}}}, {"disk", {{"width", 720u}, {"height", 700u}}}};
}

json default_document() {
  json doc = json::object();
  doc["theme"] = "future1";
  doc["colorMode"] = "system";
  doc["textScale"] = 1.0;
  doc["windowSizes"] = default_window_sizes();
  doc["hideCloseAppsWarningOnEject"] = false;
  doc["autoUpdates"] = true;
  doc["currentDiskId"] = nullptr;
  doc["persistentApps"] = json::array();
  doc["diskTemplate"] = json{{"apps", json::array()},
                             {"browserWindows", json::array()},
                             {"externalFiles", json::array()},
                             {"order", default_order()}};
  doc["disks"] = json::array();
  return doc;
}

void repair(json& doc) {
  doc["theme"] = "future1";

  json* mode = member(doc, "colorMode");
  if (!(mode && mode->is_string() && (*mode == "dark" || *mode == "light"))) doc["colorMode"] = "system";

  doc["textScale"] = snap_text_scale(member(doc, "textScale"));

  bool hide = is_true(doc, "hideCloseAppsWarningOnEject") || is_true(doc, "hideCloseAppsWarning");
  doc["hideCloseAppsWarningOnEject"] = hide;
  for (const char* old : {"hideCloseAppsWarning", "hideCloseAppsWarningOnLoad",
                          "closeAppsWarningOnLoadAction", "launchBehavior", "easyEnvEditing"})
    doc.erase(old);

  json* updates = member(doc, "autoUpdates");
  doc["autoUpdates"] = !(updates && updates->is_boolean() && !updates->get<bool>());
  doc.erase("shareAnonymousData");

  json* current = member(doc, "currentDiskId");
  if (!(current && current->is_string())) doc["currentDiskId"] = nullptr;

  json* apps = member(doc, "persistentApps");
  if (!(apps && apps->is_array())) doc["persistentApps"] = json::array();

  json* stored_sizes = member(doc, "windowSizes");
  json sizes = stored_sizes && stored_sizes->is_object() ? std::move(*stored_sizes) : json::object();
  json defaults = default_window_sizes();
  for (const char* key : {"main", "disk"}) {
    json* entry = member(sizes, key);
    if (!(entry && valid_window_size(*entry))) sizes[key] = std::move(defaults[key]);
  }
  doc["windowSizes"] = std::move(sizes);

  if (json* disks = member(doc, "disks"); disks && disks->is_array()) {
    for (auto& element : *disks) repair_disk(element);
  } else {
    doc["disks"] = json::array();
  }

  json& current_id = doc["currentDiskId"];
  if (current_id.is_string() && !find_disk_index(doc, current_id.get_ref<const std::string&>()))
    current_id = nullptr;

  repair_launch_config(doc["diskTemplate"]);
}

json load_settings() { return loaded_document(read_store(settings_path())); }

std::string to_file_text(const json& doc) {
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> write_settings_file(const json& doc) {
  auto dir = storage::data_dir();
  (void)platform::create_directories(dir, kPrivateDir);
  return replace_store(dir / kStoreName, doc, nullptr);
}

Update update(const std::function<bool(json&)>& change) {
  std::lock_guard lock(g_store_mutex);
  auto dir = storage::data_dir();
  (void)platform::create_directories(dir, kPrivateDir);
  // Other processes on this data folder take their turn through this file.
  platform::FileLock file_lock;
  if (auto ec = file_lock.acquire(dir / kLockName)) {
    diagnostics::line("could not lock " + (dir / kLockName).string() + ": " + platform::os_error_text(ec) +
                      "; the change was not saved");
    return {load_settings(), not_saved(ec)};
  }
  auto path = dir / kStoreName;
  auto current = read_store(path);
  if (current.state == StoreState::unreadable) {
    auto error = refuse_unreadable(path, current.error);
    return {loaded_document(StoreRead{}), std::move(error)};
  }
  // Under both locks the store stays as it was just read: what to make way
  // for is known without reading it again.
  StoreRead found{current.state, std::nullopt, current.error};
  Update result{loaded_document(std::move(current)), std::nullopt};
  if (!change(result.doc)) return result;
  result.error = replace_store(path, result.doc, &found);
  if (!result.error) {
    result.written = true;
    result.revision = ++g_revision;
  }
  return result;
}

std::uint64_t store_revision() { return g_revision.load(); }

void remove_stale_temporary_files() {
  auto store = storage::data_dir() / kStoreName;
  std::error_code ec;
  if (platform::replacement_files(store, ec).empty()) return;
  std::lock_guard lock(g_store_mutex);
  // A writer of another process holds the lock while its temporary file
  // exists: under the lock, every one left is stale.
  platform::FileLock file_lock;
  if (auto lec = file_lock.acquire(store.parent_path() / kLockName)) {
    diagnostics::line("could not lock " + (store.parent_path() / kLockName).string() + ": " +
                      platform::os_error_text(lec) + "; stale temporary files were left");
    return;
  }
  for (const auto& path : platform::replacement_files(store, ec)) {
    auto rec = platform::remove_file(path);
    if (rec && rec != std::errc::no_such_file_or_directory)
      diagnostics::line("could not remove the stale " + path.string() + ": " + platform::os_error_text(rec));
  }
}

StoreFiles set_store_files(StoreFiles files) {
  std::lock_guard lock(g_files_mutex);
  std::swap(files, g_files);
  return files;
}

Update set_current_disk(const std::optional<std::string>& id) {
  return update([&](json& doc) {
    doc["currentDiskId"] = id && find_disk_index(doc, *id) ? json(*id) : json(nullptr);
    return true;
  });
}

std::optional<std::size_t> find_disk_index(const json& doc, std::string_view id) {
  if (!doc.is_object()) return std::nullopt;
  auto disks = doc.find("disks");
  if (disks == doc.end() || !disks->is_array()) return std::nullopt;
  for (std::size_t i = 0; i < disks->size(); ++i) {
    const json& d = (*disks)[i];
    if (!d.is_object()) continue;
    auto f = d.find("id");
    if (f != d.end() && f->is_string() && f->get_ref<const std::string&>() == id) return i;
  }
  return std::nullopt;
}

json* find_disk(json& doc, std::string_view id) {
  auto i = find_disk_index(doc, id);
  return i ? &doc["disks"][*i] : nullptr;
}

const json* find_disk(const json& doc, std::string_view id) {
  auto i = find_disk_index(doc, id);
  return i ? &doc.at("disks").at(*i) : nullptr;
}

json settings_view(const json& doc) {
  json view = json::object();
  if (!doc.is_object()) return view;
  for (auto it = doc.begin(); it != doc.end(); ++it)
    if (it.key() != "disks" && it.key() != "diskTemplate") view[it.key()] = it.value();
  return view;
}

double snap_text_scale(const json* value) {
  if (!value || !value->is_number()) return 1.0;
  double x = value->get<double>();
  if (!std::isfinite(x)) return 1.0;
  // Beyond the candidates the nearest is the end; distances to huge values
  // would round to a tie.
  if (x >= 1.5) return 1.5;
  if (x <= 1.0) return 1.0;
  double best = 1.0;
  for (double candidate : {1.25, 1.5})
    if (std::fabs(candidate - x) < std::fabs(best - x)) best = candidate;
  return best;
}

json normalize_launch_config(const json* value) {
  return normalize_launch_config(value ? json(*value) : json());
}

json normalize_launch_config(json&& value) {
  json config = std::move(value);
  repair_launch_config(config);
  return config;
}

std::string format_timestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  if (since < system_clock::duration::zero()) since = system_clock::duration::zero();
  auto secs = duration_cast<seconds>(since);
  auto day_count = floor<days>(secs);
  year_month_day ymd{sys_days{day_count}};
  hh_mm_ss<seconds> hms{secs - day_count};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld.000Z", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
                static_cast<long long>(hms.seconds().count()));
  return buf;
}

std::string now_timestamp() { return format_timestamp(std::chrono::system_clock::now()); }

std::string new_uuid() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

}  // namespace settings
