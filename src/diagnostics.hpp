#pragma once
#include <string_view>

namespace diagnostics {

// Writes "[tobbin] " and the text as one line to standard error, in one write
// so that lines of different threads never interleave. Failures are ignored.
void line(std::string_view text);

// Writes the text and a line feed as it is (no prefix).
void raw_line(std::string_view text);

}  // namespace diagnostics
