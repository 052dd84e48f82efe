// Feeds arbitrary bytes to the store as "settings.json" and checks that
// loading always yields a well-formed document, that loading never writes,
// that an unreadable store is kept aside before it is replaced, and that a
// written document loads back unchanged and writes back byte for byte.
//
//   load_settings_fuzz -dict=fuzz/settings.dict -close_fd_mask=2 corpus fuzz/seeds
//
// The data folder is a fresh folder under TMPDIR (tmpfs is much faster).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings.hpp"
#include "storage/storage.hpp"

namespace {

using settings::json;
namespace fs = std::filesystem;

// The fresh data folder made in LLVMFuzzerInitialize; each run clears it, and the checks list and
// read its files.
fs::path g_dir;

// Prints which invariant broke and, when given, the document concerned, then aborts so the fuzzer
// records the input as a crash; the replace handler keeps dump from throwing on ill-formed UTF-8
// in strings.
[[noreturn]] void fail(const char* what, const json* value = nullptr) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  if (value) std::fprintf(stderr, "%s\n", value->dump(2, ' ', true, json::error_handler_t::replace).c_str());
  std::abort();
}

void check(bool ok, const char* what, const json* value = nullptr) {
  if (!ok) fail(what, value);
}

// The whole file as bytes; a file that cannot be opened reads as "".
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncating first leaves the store holding exactly these bytes, NULs included.
void write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) fail("could not write the input");
}

// Names of every entry in the data folder, in the iterator's unspecified order.
std::vector<std::string> folder_entries() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(g_dir)) names.push_back(e.path().filename().string());
  return names;
}

// Depth of nested arrays and objects, without recursion: an input may nest
// far deeper than the stack allows.
int depth_of(const json& root) {
  // Each pending value carries its parent's depth: a scalar root gives 0, {} gives 1 and {"a":[1]}
  // gives 2.
  int deepest = 0;
  std::vector<std::pair<const json*, int>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [v, d] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (const auto& child : *v) todo.emplace_back(&child, d + 1);
  }
  return deepest;
}

std::set<std::string> keys_of(const json& obj) {
  std::set<std::string> keys;
  for (auto it = obj.begin(); it != obj.end(); ++it) keys.insert(it.key());
  return keys;
}

// Unicode White_Space, decoded from well-formed UTF-8 (the loader rejects any other).
bool edge_is_white_space(const std::string& s, bool at_end) {
  // For the end, the index steps back over 10xxxxxx continuation bytes to the lead byte of the
  // last character; the string must not be empty.
  std::size_t i = 0;
  if (at_end) {
    i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  }
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  char32_t c = b(i);
  // The lead byte's range gives the sequence length; for example C2 A0 decodes as (0x02 << 6) |
  // 0x20 = 0xA0, the no-break space, which counts as white space.
  if (c >= 0xF0) c = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  else if (c >= 0xE0) c = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  else if (c >= 0xC0) c = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool positive_int64(const json& v) {
  // Unsigned zero wraps to UINT64_MAX after the subtraction, so this accepts exactly 1 through
  // INT64_MAX.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() - 1 < static_cast<std::uint64_t>(INT64_MAX);
  return v.is_number_integer() && v.get<std::int64_t>() > 0;
}

// A usable window size: an object whose width and height are both positive integers that fit in
// int64.
bool valid_size(const json& entry) {
  return entry.is_object() && entry.contains("width") && entry.contains("height") &&
         positive_int64(entry["width"]) && positive_int64(entry["height"]);
}

// A launch configuration holds exactly the four lists and an optional browser object; each browser
// window has exactly a non-empty, trimmed text name and an array of text urls.
void check_launch_config(const json& c) {
  check(c.is_object(), "launch configuration is an object", &c);
  for (const char* key : {"apps", "externalFiles", "order", "browserWindows"})
    check(c.contains(key) && c[key].is_array(), "launch configuration list", &c);
  // Counting keys after the four lists are found proves no other key is present: the four lists
  // plus browser make five.
  std::size_t expected = c.contains("browser") ? 5 : 4;
  check(c.size() == expected, "launch configuration has only its own keys", &c);
  if (c.contains("browser")) check(c["browser"].is_object(), "browser is an object", &c);
  for (const auto& w : c["browserWindows"]) {
    check(w.is_object() && w.size() == 2 && w.contains("name") && w.contains("urls"),
          "browser window has exactly name and urls", &w);
    const json& name = w["name"];
    check(name.is_string() && !name.get_ref<const std::string&>().empty(), "window name is non-empty text", &w);
    const auto& n = name.get_ref<const std::string&>();
    check(!edge_is_white_space(n, false) && !edge_is_white_space(n, true), "window name is trimmed", &w);
    check(w["urls"].is_array(), "urls is an array", &w);
    for (const auto& u : w["urls"]) check(u.is_string(), "every url is text", &w);
  }
}

// Checks the shape every loaded document must have whatever the input: fixed theme, known colour
// mode and text scale, both flags, no older keys, both window sizes, well-formed disks and
// template.
void check_repaired(const json& doc) {
  check(doc.is_object(), "document is an object");
  check(doc.value("theme", json()) == "future1", "theme", &doc);
  const json mode = doc.value("colorMode", json());
  check(mode == "dark" || mode == "light" || mode == "system", "colorMode", &doc);
  const json scale = doc.value("textScale", json());
  check(scale.is_number_float() &&
            (scale.get<double>() == 1.0 || scale.get<double>() == 1.25 || scale.get<double>() == 1.5),
        "textScale", &doc);
  check(doc.value("hideCloseAppsWarningOnEject", json()).is_boolean(), "hideCloseAppsWarningOnEject", &doc);
  check(doc.value("autoUpdates", json()).is_boolean(), "autoUpdates", &doc);
  check(doc.value("persistentApps", json()).is_array(), "persistentApps", &doc);
  for (const char* old : {"hideCloseAppsWarning", "hideCloseAppsWarningOnLoad", "closeAppsWarningOnLoadAction",
                          "launchBehavior", "easyEnvEditing", "shareAnonymousData"})
    check(!doc.contains(old), "older keys are removed", &doc);

  check(doc.contains("windowSizes") && doc["windowSizes"].is_object(), "windowSizes", &doc);
  const json& sizes = doc["windowSizes"];
  check(sizes.contains("main") && valid_size(sizes["main"]), "windowSizes.main", &doc);
  check(sizes.contains("disk") && valid_size(sizes["disk"]), "windowSizes.disk", &doc);

  check(doc.contains("disks") && doc["disks"].is_array(), "disks", &doc);
  std::set<std::string> ids;
  for (const auto& d : doc["disks"]) {
    check(d.is_object() && keys_of(d) == std::set<std::string>{"createdAt", "id", "launch", "name", "openCount"},
          "disk has exactly its five keys", &d);
    check(d["id"].is_string() && d["name"].is_string() && d["createdAt"].is_string(), "disk texts", &d);
    check(d["openCount"].is_number_unsigned(), "openCount is unsigned", &d);
    check_launch_config(d["launch"]);
    ids.insert(d["id"].get<std::string>());
  }
  // Defaulting an absent key to 0 makes absence fail, so currentDiskId must be present and be
  // either null or the id of a listed disk.
  const json current = doc.value("currentDiskId", json(0));
  check(current.is_null() || (current.is_string() && ids.count(current.get<std::string>())),
        "currentDiskId is null or names a disk", &doc);

  check(doc.contains("diskTemplate"), "diskTemplate", &doc);
  check_launch_config(doc["diskTemplate"]);
}

// What the stored document should have kept through the repairs.
void check_kept(const json& stored, const json& doc) {
  // Every key the store itself knows, older ones included; any other stored key is unknown and
  // must pass through unchanged.
  static const std::set<std::string> own = {
      "theme", "colorMode", "textScale", "hideCloseAppsWarningOnEject", "hideCloseAppsWarning",
      "hideCloseAppsWarningOnLoad", "closeAppsWarningOnLoadAction", "launchBehavior", "easyEnvEditing",
      "autoUpdates", "shareAnonymousData", "currentDiskId", "persistentApps", "windowSizes", "disks",
      "diskTemplate"};
  // The keys a repaired document always has; unknown stored keys are added, so for stored {"x":1}
  // the loaded keys are these ten plus "x".
  std::set<std::string> expected = {"autoUpdates", "colorMode", "currentDiskId", "diskTemplate", "disks",
                                    "hideCloseAppsWarningOnEject", "persistentApps", "textScale", "theme",
                                    "windowSizes"};
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    if (own.count(it.key())) continue;
    expected.insert(it.key());
    check(doc.contains(it.key()) && doc[it.key()] == it.value(), "unknown keys are kept", &doc);
  }
  check(keys_of(doc) == expected, "the store's own keys and the unknown ones, nothing else", &doc);

  if (stored.contains("persistentApps") && stored["persistentApps"].is_array())
    check(doc["persistentApps"] == stored["persistentApps"], "persistentApps kept", &doc);

  // Entries other than main and disk must be kept as stored; main and disk are compared only when
  // they were valid sizes, since otherwise they are repaired.
  if (stored.contains("windowSizes") && stored["windowSizes"].is_object()) {
    const json& before = stored["windowSizes"];
    for (auto it = before.begin(); it != before.end(); ++it)
      if ((it.key() != "main" && it.key() != "disk") || valid_size(it.value()))
        check(doc["windowSizes"][it.key()] == it.value(), "window sizes kept", &doc);
  }

  const json& disks = doc["disks"];
  if (!(stored.contains("disks") && stored["disks"].is_array())) {
    check(disks.empty(), "disks that are not a list load as none", &doc);
    return;
  }
  const json& before = stored["disks"];
  check(disks.size() == before.size(), "every stored disk is kept", &doc);
  // Disks are matched by position; id, name and createdAt are compared only where the stored disk
  // had them as text, since other values may be made while loading.
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!before[i].is_object()) continue;
    for (const char* key : {"id", "name", "createdAt"})
      if (before[i].contains(key) && before[i][key].is_string())
        check(disks[i][key] == before[i][key], "disk texts kept", &doc);
  }
}

// The document an unreadable store must load as, parsed once on first use.
const json& default_store() {
  static const json doc = json::parse(R"({
    "autoUpdates": true, "colorMode": "system", "currentDiskId": null,
    "diskTemplate": {"apps": [], "browserWindows": [], "externalFiles": [],
                     "order": ["apps", "urls", "externalFiles"]},
    "disks": [], "hideCloseAppsWarningOnEject": false, "persistentApps": [],
    "textScale": 1.0, "theme": "future1",
    "windowSizes": {"disk": {"height": 700, "width": 720}, "main": {"height": 440, "width": 540}}})");
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // mkdtemp replaces the XXXXXX in place, so the template text becomes the folder's path.
  std::string tmpl = (fs::temp_directory_path() / "tobbin-fuzz-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_dir = tmpl;
  ::setenv("TOBBIN_DIR", tmpl.c_str(), 1);
  if (auto err = storage::initialize()) {
    std::fprintf(stderr, "storage::initialize: %s\n", err->text.c_str());
    std::abort();
  }
  // The folder is removed at exit, errors ignored.
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Clearing the folder makes every input start with only the store file, which the entry-count
  // checks rely on.
  for (const auto& name : folder_entries()) fs::remove(g_dir / name);
  const fs::path store = settings::settings_path();
  write_bytes(store, input);

  // What the reader should make of the bytes, decided without the store's code.
  // The JSON library's parser stops at a NUL byte as if the text ended there;
  // JSON has no place for one, so any NUL makes the bytes no document.
  const bool bom = input.substr(0, 3) == "\xEF\xBB\xBF";
  const bool nul = input.find('\0') != std::string_view::npos;
  const json stored = nul ? json(json::value_t::discarded) : json::parse(input.begin(), input.end(), nullptr, false);
  // Readable means no byte-order mark, no NUL, valid JSON, an object, and nesting within the
  // loader's limit; anything else must load as the default.
  const bool readable = !bom && !nul && !stored.is_discarded() && stored.is_object() &&
                        depth_of(stored) <= settings::kMaxDepth;

  const json first = settings::load_settings();
  // Loading must leave the input bytes untouched and add no file, a kept-aside copy included.
  check(read_bytes(store) == input && folder_entries().size() == 1, "loading never writes");
  check_repaired(first);
  if (readable) check_kept(stored, first);
  else check(first == default_store(), "an unreadable store loads as the default document", &first);

  // An unreadable store is kept aside only on writing, so the folder checks come after this call.
  settings::write_settings_file(first);
  const std::string written = read_bytes(store);
  check(!written.empty() && written.back() == '}', "the file ends with the closing brace");
  // Comparing parsed values leaves the formatting free, but the file must hold exactly the loaded
  // document.
  check(json::parse(written) == first, "the file holds the document");
  std::vector<std::string> names = folder_entries();
  if (readable) {
    check(names.size() == 1, "a readable store is replaced in place");
  } else {
    check(names.size() == 2, "an unreadable store is kept aside once");
    // With two entries, the one not named settings.json is the kept copy.
    const std::string& aside = names[0] == "settings.json" ? names[1] : names[0];
    check(aside.rfind("settings.json.corrupt-", 0) == 0, "the kept file is named as such");
    check(read_bytes(g_dir / aside) == input, "the kept file holds the unreadable bytes");
  }

  // Every id and timestamp made while loading is now stored, so from here on
  // a load gives back exactly what was written.
  const json second = settings::load_settings();
  check(second == first, "a written document loads back unchanged", &second);
  settings::write_settings_file(second);
  // The second write must reproduce the first file byte for byte, so the writer's output depends
  // only on the document.
  check(read_bytes(store) == written, "writing it again gives the same bytes");
  check(settings::load_settings() == second, "and it loads back unchanged again");
  return 0;
}
