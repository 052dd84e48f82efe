/*
 * Reads named arguments from an invocation's JSON and turns each wrong or absent one into a thrown
 * Rejection whose text names the key and the command. Required readers reject a missing key.
 * Optional readers treat a missing key and a JSON null alike and return nullopt. Arguments that
 * are not an object count as having no keys.
 */
#include "commands/args.hpp"

namespace commands {
namespace {

// Null both when the arguments are not an object and when the key is absent; the pointer refers
// into inv.args.
const json* lookup(const shell::Invocation& inv, const char* key) {
  if (!inv.args.is_object()) return nullptr;
  auto it = inv.args.find(key);
  return it == inv.args.end() ? nullptr : &*it;
}

[[noreturn]] void reject(const shell::Invocation& inv, const char* key, const std::string& problem) {
  // The text has the form "invalid args `key` for command `name`: problem".
  throw Rejection("invalid args `" + std::string(key) + "` for command `" + inv.command + "`: " + problem);
}

[[noreturn]] void missing(const shell::Invocation& inv, const char* key) {
  // The command and key appear twice, once in the frame from reject and once in the problem text.
  reject(inv, key, "command " + inv.command + " missing required key " + key);
}

}  // namespace

std::string describe_unexpected(const json& value, const char* expected) {
  std::string found;
  switch (value.type()) {
    case json::value_t::null: found = "null"; break;
    case json::value_t::boolean: found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: found = "integer `" + value.dump() + "`"; break;
    case json::value_t::number_float: found = "floating point `" + value.dump() + "`"; break;
    // Strings are shown quoted and escaped to ASCII, with invalid UTF-8 replaced instead of
    // throwing.
    case json::value_t::string: found = "string " + value.dump(-1, ' ', true, json::error_handler_t::replace); break;
    case json::value_t::array: found = "sequence"; break;
    case json::value_t::object: found = "map"; break;
    default: found = "value"; break;
  }
  // A number 5 where a string was wanted gives "invalid type: integer `5`, expected a string".
  return "invalid type: " + found + ", expected " + expected;
}

std::string read_text(const shell::Invocation& inv, const char* key) {
  const json* v = lookup(inv, key);
  if (!v) missing(inv, key);
  // A key present with null is not missing; it is rejected as "invalid type: null, expected a
  // string".
  if (!v->is_string()) reject(inv, key, describe_unexpected(*v, "a string"));
  return v->get<std::string>();
}

std::optional<std::string> read_optional_text(const shell::Invocation& inv, const char* key) {
  const json* v = lookup(inv, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) reject(inv, key, describe_unexpected(*v, "a string"));
  return v->get<std::string>();
}

std::optional<bool> read_optional_bool(const shell::Invocation& inv, const char* key) {
  const json* v = lookup(inv, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) reject(inv, key, describe_unexpected(*v, "a boolean"));
  return v->get<bool>();
}

std::vector<std::string> read_text_array(const shell::Invocation& inv, const char* key) {
  const json* v = lookup(inv, key);
  if (!v) missing(inv, key);
  if (!v->is_array()) reject(inv, key, describe_unexpected(*v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    // One non-string element rejects the whole array.
    if (!e.is_string()) reject(inv, key, describe_unexpected(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<json> read_optional_array(const shell::Invocation& inv, const char* key) {
  const json* v = lookup(inv, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_array()) reject(inv, key, describe_unexpected(*v, "a sequence"));
  return *v;
}

std::optional<json> read_optional_value(const shell::Invocation& inv, const char* key) {
  const json* v = lookup(inv, key);
  if (!v || v->is_null()) return std::nullopt;
  return *v;
}

json read_value(const shell::Invocation& inv, const char* key) {
  const json* v = lookup(inv, key);
  if (!v) missing(inv, key);
  // Unlike the optional readers, a stored null is returned as a null value.
  return *v;
}

std::string read_calling_window(const shell::Invocation& inv) {
  if (!inv.window_label) throw Rejection("the calling web view is not a window");
  return *inv.window_label;
}

}  // namespace commands
