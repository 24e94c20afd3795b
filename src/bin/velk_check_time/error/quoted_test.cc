// SPDX-License-Identifier: Apache-2.0
#include "error/quoted.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

// Runs each text through both escape styles and compares the exact output; the styles differ only
// for control bytes without a short escape and for the carriage return.
TEST(Quoted, BothStyles) {
  struct Case {
    std::string_view text;
    const char* hex;
    const char* unicode;
  };
  // The text starting with a NUL byte needs an explicit length, or the view would end up empty.
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"/dev/rtc0", R"("/dev/rtc0")", R"("/dev/rtc0")"},
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"\n\t", R"("\n\t")", R"("\n\t")"},
      {"\r", R"("\x0d")", R"("\r")"},
      {"\x1b[31m", R"("\x1b[31m")", R"("\u{1b}[31m")"},
      {std::string_view("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")",
       R"("\u{0}\u{1}\u{1f}\u{7f}")"},
      // Bytes from 0x80 on are left to the log's own escaping.
      {"\xc2\x9b \xff", "\"\xc2\x9b \xff\"", "\"\xc2\x9b \xff\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(quoted(c.text, ControlEscape::Hex), c.hex);
    EXPECT_EQ(quoted(c.text, ControlEscape::Unicode), c.unicode);
  }
}

}  // namespace
}  // namespace velk
