#pragma once
// Unicode helpers on UTF-8 text shared by the store and the commands.
#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Leading and trailing characters of the Unicode White_Space property removed.
std::string trim(std::string_view s);
// Trailing White_Space removed only.
std::string trim_end(std::string_view s);

// Number of UTF-16 code units the text would take.
std::size_t utf16_length(std::string_view s);

// Longest prefix of whole characters whose UTF-16 length is at most `units`.
std::string_view utf16_prefix(std::string_view s, std::size_t units);

// Control characters (C0, DEL, C1 and the Unicode line and paragraph
// separators) escaped, so the text stays on one line of a log.
std::string escape_controls(std::string_view s);

bool is_white_space(char32_t c);

// Full Unicode lower-case mapping (not locale-specific).
std::string to_lower(std::string_view s);
// ASCII letters lower-cased, everything else kept.
std::string ascii_lower(std::string_view s);

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);

}  // namespace text
