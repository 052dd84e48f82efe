/*
 * Walks UTF-8 text one code point at a time through a strict decoder that turns each ill-formed
 * part into U+FFFD, and builds trimming, UTF-16 length and prefix, lossy repair and control
 * escaping on that walk. These walkers copy the original bytes of the characters they keep, so
 * well-formed input comes out byte for byte. to_lower goes through ICU instead, and ascii_lower
 * works on single bytes.
 */
#include "text.hpp"

#include <cstdio>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace text {
namespace {

// Decodes one code point at `i`. An ill-formed sequence gives U+FFFD and
// advances over its maximal valid prefix (one replacement per such part).
char32_t decode(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  // ASCII bytes are their own code point and take one byte.
  if (b0 < 0x80) { ++i; return b0; }
  int need;
  // lo and hi narrow only the second byte: E0 needs A0..BF to rule out overlong forms, ED stops at
  // 9F to exclude surrogates, F0 needs 90 and F4 stops at 8F to stay within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t c;
  // C0 and C1 are left out because they only start overlong forms; any lead byte outside the three
  // ranges is replaced and consumed alone.
  if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; c = b0 & 0x1F; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else { ++i; return 0xFFFD; }
  std::size_t k = i + 1;
  for (int n = 0; n < need; ++n, ++k) {
    unsigned char lower = n == 0 ? lo : 0x80, upper = n == 0 ? hi : 0xBF;
    // On a bad or missing byte, i stops at that byte, so it is decoded again as a new start. For
    // E2 82 41 the result is one U+FFFD covering E2 82, then 'A'.
    if (k >= s.size() || byte(k) < lower || byte(k) > upper) { i = k; return 0xFFFD; }
    c = (c << 6) | (byte(k) & 0x3F);
  }
  i = k;
  return c;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string trim_end(std::string_view s) {
  // end moves past each character that is not white space, so an empty or all-white-space text
  // keeps 0 and gives an empty result.
  std::size_t end = 0;  // end of the last character that is not white space
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = decode(s, i);
    if (!is_white_space(c)) end = i;
  }
  return std::string(s.substr(0, end));
}

std::string trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    // decode advances a copy, so begin stays on the first character that is not white space.
    if (!is_white_space(decode(s, next))) break;
    begin = next;
  }
  return trim_end(s.substr(begin));
}

std::size_t utf16_length(std::string_view s) {
  std::size_t units = 0;
  // Code points from U+10000 up take a surrogate pair; each U+FFFD from an ill-formed part counts
  // as one unit.
  for (std::size_t i = 0; i < s.size();) units += decode(s, i) >= 0x10000 ? 2 : 1;
  return units;
}

std::string_view utf16_prefix(std::string_view s, std::size_t units) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    std::size_t w = decode(s, next) >= 0x10000 ? 2 : 1;
    // Stops before a character that would overrun the budget, so a surrogate pair is never split:
    // with units 2, a BMP character followed by one above U+FFFF gives only the first character.
    if (used + w > units) break;
    used += w;
    i = next;
  }
  return s.substr(0, i);
}

std::string from_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t start = i;
    char32_t c = decode(bytes, i);
    // A real U+FFFD in the input decodes to the same value, so it is told apart by its length and
    // bytes and copied as is; each ill-formed part becomes one replacement.
    if (c == 0xFFFD && !(i - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD"))
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(start, i - start));
  }
  return out;
}

std::string to_lower(std::string_view s) {
  std::string out;
  // The root locale keeps the mapping language-neutral; the result may differ in length from the
  // input.
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Only the bytes A to Z change; bytes of multibyte characters are all 0x80 or above and pass
  // through.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string escape_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t c = decode(s, i);
    char buf[16];
    switch (c) {
      // The three common controls get short escapes; continue skips the copy below.
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace text
