#pragma once
// The store: one JSON document in "settings.json", read and repaired whole on
// every load and written whole on every change.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace settings {

using json = nlohmann::json;

std::filesystem::path settings_path();

json load_settings();
void write_settings_file(const json& doc);

// The load-change-write of every writer, under one process-wide lock so that
// two writers never lose each other's change. `change` returns whether to
// write; the document as loaded and changed is returned either way. Never
// emit events, wait on the main thread or sleep inside `change`.
json update(const std::function<bool(json&)>& change);

json set_current_disk(const std::optional<std::string>& id);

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
// True when no bracket of the JSON text nests deeper than `limit`.
bool nesting_within(std::string_view text, int limit);

// Applies every default and repair to a parsed object.
void repair(json& doc);

}  // namespace settings
