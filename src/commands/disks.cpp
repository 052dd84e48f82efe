/*
 * Lists, creates, renames, deletes, duplicates and reorders the disks stored in the settings
 * document. Each change runs inside settings::update: the callback checks the document it is
 * given, fills the answer, and returns true only when it changed something. A store error turns
 * the answer into change_not_saved. A written change refreshes the tray and emits "disks-changed"
 * through notify_disks_changed. Names are trimmed, limited to 32 UTF-16 units and compared
 * exactly, so names differing only in case can coexist.
 */
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "commands/commands.hpp"
#include "settings.hpp"
#include "text.hpp"
#include "tray.hpp"

namespace commands {
namespace {

// Counted in UTF-16 units, so a character outside the Basic Multilingual Plane takes two.
constexpr std::size_t kMaxNameUnits = 32;

// Either key is left out of the answer when its argument is null.
json failure(const char* reason, const char* error = nullptr) {
  json r{{"success", false}};
  if (reason) r["reason"] = reason;
  if (error) r["error"] = error;
  return r;
}

// The 32 here matches kMaxNameUnits.
const char* const kTooLong = "Disk names can be at most 32 characters.";

// A new disk starts with an open count of zero and is stamped with the current time.
json new_disk(std::string id, std::string name, json launch) {
  return json{{"id", std::move(id)},
              {"name", std::move(name)},
              {"createdAt", settings::now_timestamp()},
              {"openCount", 0u},
              {"launch", std::move(launch)}};
}

// False for a missing key or a non-string value, so such disks never match a name or id.
bool text_equals(const json& obj, const char* key, const std::string& value) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

}  // namespace

// "  Work  " becomes "Work"; a name of only spaces gives required, and one of 33 UTF-16 units
// gives too_long.
ValidatedName validate_disk_name(const std::optional<std::string>& name) {
  std::string trimmed = text::trim(name ? *name : std::string());
  if (trimmed.empty()) return {{}, DiskNameError::required};
  if (text::utf16_length(trimmed) > kMaxNameUnits) return {{}, DiskNameError::too_long};
  return {std::move(trimmed), std::nullopt};
}

json change_not_saved(const std::string& error) { return json{{"success", false}, {"error", error}}; }

void notify_disks_changed(shell::App& app, const settings::Update& change) {
  tray::refresh_after(app, change);
  app.emit("disks-changed", nullptr);
}

json get_disks() {
  json doc = settings::load_settings();
  json out = json::array();
  // Only id, name and openCount are listed, and missing fields come back as null.
  for (const auto& d : doc["disks"]) {
    auto copy = [&](const char* key) { return d.contains(key) ? d.at(key) : json(nullptr); };
    out.push_back(json{{"id", copy("id")}, {"name", copy("name")}, {"openCount", copy("openCount")}});
  }
  return out;
}

json create_disk(shell::App& app, const std::optional<std::string>& disk_name,
                 const std::optional<std::string>& id) {
  json result;
  auto outcome = settings::update([&](json& doc) {
    auto v = validate_disk_name(disk_name);
    // Too long carries the reason "too-long"; an empty name gets only an error text.
    if (v.error == DiskNameError::too_long) {
      result = failure("too-long", kTooLong);
      return false;
    }
    if (v.error) {
      result = failure(nullptr, "A disk name is required.");
      return false;
    }
    json& disks = doc["disks"];
    for (const auto& d : disks) {
      if (text_equals(d, "name", v.name)) {
        result = failure(nullptr, "A disk with that name already exists.");
        return false;
      }
    }
    // A non-empty id from the caller is used as given; otherwise a new UUID is made.
    std::string new_id = id && !id->empty() ? *id : settings::new_uuid();
    // The new disk's launch settings start from the stored disk template.
    json launch = settings::normalize_launch_config(&doc["diskTemplate"]);
    // New disks go to the front of the list.
    disks.insert(disks.begin(), new_disk(new_id, v.name, std::move(launch)));
    result = json{{"success", true}, {"id", new_id}, {"name", v.name}};
    return true;
  });
  if (outcome.error) return change_not_saved(*outcome.error);
  if (outcome.written) notify_disks_changed(app, outcome);
  return result;
}

json rename_disk(shell::App& app, const std::string& disk_id, const std::optional<std::string>& new_name) {
  // Checked before touching the store. An empty name is answered as "no-change", not as an error,
  // and the old name stays.
  auto v = validate_disk_name(new_name);
  if (v.error == DiskNameError::too_long) return failure("too-long", kTooLong);
  if (v.error) return failure("no-change");
  json result;
  auto outcome = settings::update([&](json& doc) {
    auto index = settings::find_disk_index(doc, disk_id);
    if (!index) {
      result = failure("not-found");
      return false;
    }
    json& disks = doc["disks"];
    // Renaming to the current name writes nothing.
    if (text_equals(disks[*index], "name", v.name)) {
      result = failure("no-change");
      return false;
    }
    for (const auto& d : disks) {
      // Skips the disk being renamed, found by id, so only another disk's name counts as a clash.
      if (!text_equals(d, "id", disk_id) && text_equals(d, "name", v.name)) {
        result = failure("already-exists");
        return false;
      }
    }
    disks[*index]["name"] = v.name;
    result = json{{"success", true}, {"newName", v.name}};
    return true;
  });
  if (outcome.error) return change_not_saved(*outcome.error);
  if (outcome.written) {
    // The rename event is emitted before the general change notice.
    app.emit("disk-renamed", json{{"diskId", disk_id}, {"newName", v.name}});
    notify_disks_changed(app, outcome);
  }
  return result;
}

json delete_disk(shell::App& app, const std::string& disk_id) {
  json result;
  auto outcome = settings::update([&](json& doc) {
    auto index = settings::find_disk_index(doc, disk_id);
    if (!index) {
      result = failure("not-found");
      return false;
    }
    json& disks = doc["disks"];
    disks.erase(disks.begin() + static_cast<std::ptrdiff_t>(*index));
    // Deleting the current disk leaves no current disk instead of a dangling id.
    if (text_equals(doc, "currentDiskId", disk_id)) doc["currentDiskId"] = nullptr;
    result = json{{"success", true}};
    return true;
  });
  if (outcome.error) return change_not_saved(*outcome.error);
  if (outcome.written) notify_disks_changed(app, outcome);
  return result;
}

json duplicate_disk(shell::App& app, const std::string& disk_id) {
  json result;
  auto outcome = settings::update([&](json& doc) {
    auto index = settings::find_disk_index(doc, disk_id);
    if (!index) {
      result = failure(nullptr, "Disk not found");
      return false;
    }
    json& disks = doc["disks"];
    // A copy, so reading from it leaves the stored disk untouched.
    json source = disks[*index];
    std::unordered_set<std::string> in_use;
    for (const auto& d : disks) {
      auto it = d.find("name");
      if (it != d.end() && it->is_string()) in_use.insert(it->get<std::string>());
    }
    auto stored_name = source.find("name");
    // A source without a string name is based on "Untitled".
    std::string base = text::trim(stored_name != source.end() && stored_name->is_string()
                                      ? stored_name->get_ref<const std::string&>()
                                      : std::string("Untitled"));
    std::string candidate;
    for (unsigned n = 1;; ++n) {
      std::string suffix = n == 1 ? " copy" : " copy " + std::to_string(n);
      std::size_t suffix_units = text::utf16_length(suffix);
      // The base is cut to the room left beside the suffix, and then trailing spaces are trimmed
      // so no double space forms. With a 30-unit name and " copy" (5 units), 27 units of the name
      // are kept and the result is exactly 32 units; if that is taken, " copy 2" (7 units) leaves
      // room for 25.
      std::size_t room = suffix_units > kMaxNameUnits ? 0 : kMaxNameUnits - suffix_units;
      candidate = text::trim_end(text::utf16_prefix(base, room)) + suffix;
      // Tries " copy", " copy 2", " copy 3" and so on until no disk uses the name.
      if (!in_use.count(candidate)) break;
    }
    json* launch = source.contains("launch") ? &source["launch"] : nullptr;
    std::string new_id = settings::new_uuid();
    // The duplicate goes right after its source with a new id, a fresh timestamp and an open count
    // of zero; only the launch settings are carried over.
    disks.insert(disks.begin() + static_cast<std::ptrdiff_t>(*index) + 1,
                 new_disk(new_id, candidate, settings::normalize_launch_config(launch)));
    result = json{{"success", true}, {"id", new_id}, {"name", candidate}};
    return true;
  });
  if (outcome.error) return change_not_saved(*outcome.error);
  if (outcome.written) notify_disks_changed(app, outcome);
  return result;
}

json reorder_disks(shell::App& app, const std::vector<std::string>& disk_ids) {
  json result;
  auto outcome = settings::update([&](json& doc) {
    json& disks = doc["disks"];
    // A list of a different length can never name each disk once.
    if (disk_ids.size() != disks.size()) {
      result = failure(nullptr, "Disk order must include every disk exactly once");
      return false;
    }
    // Every stored disk by its id, each once; then each given id must name
    // one not taken yet. With the counts equal, that is the same set.
    std::unordered_map<std::string_view, std::size_t> stored;
    stored.reserve(disks.size());
    bool usable = true;
    for (std::size_t i = 0; i < disks.size() && usable; ++i) {
      auto it = disks[i].find("id");
      // A disk without a string id, or two disks sharing one, make the order unusable. The keys
      // view the stored id strings, so the map is only read while disks is unchanged.
      usable = it != disks[i].end() && it->is_string() &&
               stored.emplace(it->get_ref<const std::string&>(), i).second;
    }
    std::vector<std::size_t> order;
    order.reserve(disk_ids.size());
    std::vector<bool> taken(disks.size(), false);
    for (std::size_t k = 0; k < disk_ids.size() && usable; ++k) {
      auto found = stored.find(disk_ids[k]);
      // For stored a, b, c and given c, a, b, the order becomes 2, 0, 1. Given a, a, c, the second
      // a is already taken and the order is rejected.
      usable = found != stored.end() && !taken[found->second];
      if (usable) {
        taken[found->second] = true;
        order.push_back(found->second);
      }
    }
    if (!usable) {
      result = failure(nullptr, "Disk order contains duplicate or unknown disks");
      return false;
    }
    json reordered = json::array();
    reordered.get_ref<json::array_t&>().reserve(order.size());
    // Each disk is moved once into the new array, which then replaces the old one.
    for (std::size_t i : order) reordered.push_back(std::move(disks[i]));
    disks = std::move(reordered);
    result = json{{"success", true}};
    return true;
  });
  if (outcome.error) return change_not_saved(*outcome.error);
  if (outcome.written) notify_disks_changed(app, outcome);
  return result;
}

}  // namespace commands
