#pragma once
// Reading a command's arguments by kind, with the shell's rejection texts.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace commands {

using json = nlohmann::json;

// Thrown by the readers; the dispatcher rejects the call with its text.
struct Rejection : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string read_text(const shell::Invocation& inv, const char* key);
std::optional<std::string> read_optional_text(const shell::Invocation& inv, const char* key);
std::optional<bool> read_optional_bool(const shell::Invocation& inv, const char* key);
std::vector<std::string> read_text_array(const shell::Invocation& inv, const char* key);
std::optional<json> read_optional_array(const shell::Invocation& inv, const char* key);
std::optional<json> read_optional_value(const shell::Invocation& inv, const char* key);
json read_value(const shell::Invocation& inv, const char* key);
// The label of the calling window; rejects when the caller is not a window.
std::string read_calling_window(const shell::Invocation& inv);

// How the JSON reader names a value it did not expect.
std::string describe_unexpected(const json& value, const char* expected);

}  // namespace commands
