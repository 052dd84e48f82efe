#include <gtest/gtest.h>

#include "text.hpp"

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"  Work ", "Work"},
      {"\t\n\v\f\r x \xC2\x85", "x"},                       // ASCII separators and NEL
      {"\xC2\xA0\xE3\x80\x80" "a b\xE2\x80\xA8\xE2\x80\xAF", "a b"},  // no-break, ideographic, line sep., narrow nbsp
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},             // zero-width space is not white space
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
}

TEST(Text, Utf16LengthAndPrefixNeverSplitAPair) {
  const std::string smile = "\xF0\x9F\x98\x80";  // outside the BMP: two units
  EXPECT_EQ(text::utf16_length("abc"), 3u);
  EXPECT_EQ(text::utf16_length(smile + "a"), 3u);
  EXPECT_EQ(text::utf16_prefix(smile + smile, 3), smile);
  EXPECT_EQ(text::utf16_prefix("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
}

TEST(Text, EscapeControlsKeepsOneLine) {
  EXPECT_EQ(text::escape_controls("a\nb\r\tc\x1b[0m\xE2\x80\xA8"), "a\\nb\\r\\tc\\u001b[0m\\u2028");
  EXPECT_EQ(text::escape_controls("caf\xC3\xA9 \\ ok"), "caf\xC3\xA9 \\ ok");
}
