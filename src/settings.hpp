#pragma once
// The store: one JSON document in "settings.json", read and repaired whole on
// every load and written whole on every change.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace settings {

using json = nlohmann::json;

std::filesystem::path settings_path();

// A store that does not exist, or cannot be read, loads as the default document.
json load_settings();
// Writes the document over the store, unless the store there cannot be read;
// one that is not a document is kept aside first. Returns why nothing was
// written, as a text for the user (a "[tobbin] " line has said it already).
std::optional<std::string> write_settings_file(const json& doc);

// What became of a load-change-write.
struct Update {
  // As loaded and changed; as loaded (or the default document) when the
  // store could not be locked or read.
  json doc;
  // Why the change was not stored, as a text for the user; none when it was
  // stored or there was nothing to store.
  std::optional<std::string> error;
  // The change was asked for and stored: `doc` is the store as it is now.
  bool written = false;
  // When written: store_revision() right after this write.
  std::uint64_t revision = 0;
};

// The load-change-write of every writer, under a process-wide lock and an
// advisory lock on a file in the data folder, so that two writers, in one
// process or in two, never lose each other's change. `change` returns whether
// to write; it is not called when the store cannot be locked or read. Never
// emit events, wait on the main thread or sleep inside `change`.
Update update(const std::function<bool(json&)>& change);

// How many changes this process has stored so far. A document read after
// taking it holds at least every one of them, so it orders the documents that
// writers hand on against those read from the file.
std::uint64_t store_revision();

// Removes the temporary store files that writers killed midway left behind.
// Called at start, before the first write.
void remove_stale_temporary_files();

// The file operations of the store, so that tests can make one fail. An
// empty member stands for the real operation.
struct StoreFiles {
  std::function<std::error_code(const std::filesystem::path&, std::string&)> read;
  std::function<std::error_code(const std::filesystem::path&, std::string_view, std::uint32_t)> replace;
};
// Puts `files` in place; returns those in place before.
StoreFiles set_store_files(StoreFiles files);

Update set_current_disk(const std::optional<std::string>& id);

std::optional<std::size_t> find_disk_index(const json& doc, std::string_view id);
json* find_disk(json& doc, std::string_view id);
const json* find_disk(const json& doc, std::string_view id);

json settings_view(const json& doc);
double snap_text_scale(const json* value);
json normalize_launch_config(const json* value);
json normalize_launch_config(json&& value);
json default_window_sizes();
json default_document();

std::string now_timestamp();
std::string format_timestamp(std::chrono::system_clock::time_point t);
std::string new_uuid();

// The file form of the store: sorted keys, two-space indent, no final line break.
std::string to_file_text(const json& doc);

// Parses the text of a store: valid UTF-8, no byte-order mark, one JSON object
// nested no deeper than kMaxDepth. None when it is not such a document.
inline constexpr int kMaxDepth = 512;
std::optional<json> parse_document(std::string_view text);
// Parses one JSON value, refusing nesting deeper than `limit` as it goes.
// None when the text is not JSON or nests deeper.
std::optional<json> parse_within(std::string_view text, int limit);
// True when no bracket of the JSON text nests deeper than `limit`.
bool nesting_within(std::string_view text, int limit);

// Applies every default and repair to a parsed object.
void repair(json& doc);

}  // namespace settings
