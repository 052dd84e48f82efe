/*
 * Writes diagnostic lines to standard error; line prefixes the text and passes the whole line to
 * raw_line.
 */
#include "diagnostics.hpp"

#include <cstdio>
#include <string>

namespace diagnostics {

void raw_line(std::string_view text) {
  std::string l(text);
  l += '\n';
  std::fwrite(l.data(), 1, l.size(), stderr);
  std::fflush(stderr);
}

void line(std::string_view text) {
  std::string l = "[tobbin] ";
  l.append(text);
  raw_line(l);
}

}  // namespace diagnostics
