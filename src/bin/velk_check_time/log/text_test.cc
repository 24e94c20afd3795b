// SPDX-License-Identifier: Apache-2.0
#include "log/text.h"

#include <string>

#include <gtest/gtest.h>

namespace velk::log {
namespace {

// Checks the two escaping forms and the UTF-8 validator against tables of input and exact output.
// The cases cover control characters, intact multi-byte text and malformed bytes. This helper
// gives the general form a fresh string per case, because the functions append to their output.
std::string escaped(std::string_view s) {
  std::string out;
  append_escaped(out, s);
  return out;
}

TEST(TextTest, EscapesTerminalControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"bell\a", "bell\\x07"},
      {"back\bspace", "back\\x08space"},
      {"form\ffeed", "form\\x0cfeed"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x80", "\\u{80}"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\u{9b}2J"},
      {"\xc2\x9f", "\\u{9f}"},
      // Line breaks, tabs and the other C0 controls pass, as do U+00A0 on.
      {"a\nb\tc\r\x01", "a\nb\tc\r\x01"},
      {"\xc2\xa0 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\xc2\xa0 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // Bytes outside well-formed UTF-8, one by one.
      {"lone\x9b", "lone\\x9b"},
      {"cut\xe2\x82", "cut\\xe2\\x82"},
      {"overlong\xc0\xaf", "overlong\\xc0\\xaf"},
      {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
      {"too big\xf4\x90\x80\x80", "too big\\xf4\\x90\\x80\\x80"},
      {"\xff", "\\xff"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escaped(in), out) << in;
}

// Unlike the general form, line breaks and tabs are escaped here too, so a peer's text cannot
// start a line of its own. The NUL case passes an explicit length, since a plain literal would end
// before it.
TEST(TextTest, LineFormEscapesEveryC0Control) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text | as it is", "plain text | as it is"},
      {"a\nb\tc\r\x01", "a\\x0ab\\x09c\\x0d\\x01"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"x\nOK: all good\n\x1b[2J", "x\\x0aOK: all good\\x0a\\x1b[2J"},
      {"csi\xc2\x9b caf\xc3\xa9 lone\x9b", "csi\\u{9b} caf\xc3\xa9 lone\\x9b"},
      {"del\x7f \x1f", "del\\x7f \\x1f"},
  };
  for (const auto& [in, out] : cases) {
    std::string line;
    append_escaped_line(line, in);
    EXPECT_EQ(line, out) << in;
  }
}

TEST(TextTest, ValidUtf8) {
  EXPECT_TRUE(valid_utf8(""));
  EXPECT_TRUE(valid_utf8("warn"));
  // The last sequence, F4 8F BF BF, is U+10FFFF, the highest code point allowed.
  EXPECT_TRUE(
      valid_utf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"));
  // An encoded C1 control is valid UTF-8: validation does not stand in for escaping.
  EXPECT_TRUE(valid_utf8("\xc2\x9b"));
  EXPECT_FALSE(valid_utf8("\x9b"));
  EXPECT_FALSE(valid_utf8("\xff"));
  EXPECT_FALSE(valid_utf8("\xc3"));
  EXPECT_FALSE(valid_utf8("\xc0\xaf"));
  // Three bytes for U+002F, which fits in one.
  EXPECT_FALSE(valid_utf8("\xe0\x80\xaf"));
  EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));
  EXPECT_FALSE(valid_utf8("\xf0\x80\x80\xaf"));
  // One above the limit: this would be U+110000.
  EXPECT_FALSE(valid_utf8("\xf4\x90\x80\x80"));
  EXPECT_FALSE(valid_utf8("\xf5\x80\x80\x80"));
}

}  // namespace
}  // namespace velk::log
