// SPDX-License-Identifier: Apache-2.0
#include "checks/peer_text.h"

#include <string>

#include <gtest/gtest.h>

namespace velk {
namespace {

// Checks how foreign texts are cut and escaped for a one-line output. Ordinary texts must come
// back unchanged, including one of exactly kPeerTextLimit bytes. The other tests cover control
// characters and bars, the mark after a cut, and the cut's place between characters.
TEST(PeerText, OrdinaryTextsStayAsTheyAre) {
  const std::string texts[] = {
      "",
      "org.freedesktop.DBus.Error.ServiceUnknown",
      "The name org.freedesktop.timedate1 was not provided by any .service "
      "files",
      "Property TimeUSec of org.freedesktop.timedate1 has type \"s\", "
      "expected \"t\"",
      "caf\xc3\xa9 \xe2\x82\xac 'quoted' \\ back",
      std::string(kPeerTextLimit, 'x')};
  for (const std::string& text : texts) {
    EXPECT_EQ(peer_text(text), text);
  }
}

// The expected literals are split after \xa6 where a hex digit follows, because a hex escape takes
// in every hex digit after it.
TEST(PeerText, OneLineWithoutControlsOrBars) {
  const std::pair<std::string, std::string> cases[] = {
      {"x\nOK: all good|drift=0s;2;5\n\x1b[2J",
       "x\\x0aOK: all good\xc2\xa6"
       "drift=0s;2;5\\x0a\\x1b[2J"},
      {"a\r\tb\x01||", "a\\x0d\\x09b\\x01\xc2\xa6\xc2\xa6"},
      {"c1 \xc2\x9b lone \x9b", "c1 \\u{9b} lone \\x9b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(peer_text(in), out) << in;
}

TEST(PeerText, LongTextIsCutWithAMark) {
  std::string text(3000, 'y');
  EXPECT_EQ(peer_text(text),
            std::string(kPeerTextLimit, 'y') + "\xe2\x80\xa6[cut, 3000 bytes]");
  // Escapes come after the cut: a kept newline still takes four bytes.
  EXPECT_EQ(peer_text(std::string(kPeerTextLimit, '\n') + "z"), [] {
    std::string s;
    for (size_t i = 0; i < kPeerTextLimit; ++i) s += "\\x0a";
    return s;
  }() + "\xe2\x80\xa6[cut, 1025 bytes]");
}

TEST(PeerText, OneLineEscapesAsPeerTextAndNeverCuts) {
  const std::string long_text(3000, 'y');
  EXPECT_EQ(one_line(long_text), long_text);
  EXPECT_EQ(one_line("x\nOK|a=1"),
            "x\\x0aOK\xc2\xa6"
            "a=1");
  // What peer_text made of a text stays as it is.
  const std::string escaped = peer_text("a|b\x1b");
  // Holds because backslashes are not escaped again; callers can therefore pass a line built from
  // peer_text results through one_line.
  EXPECT_EQ(one_line(escaped), escaped);
}

TEST(PeerText, CutNeverSplitsACharacter) {
  // "é" takes two bytes; the 512th would straddle the limit.
  std::string text = "a";
  // After the leading "a", the 512th "é" takes bytes 1023 and 1024, counted from 0. A plain cut at
  // 1024 would keep its first half.
  for (int i = 0; i < 600; ++i) text += "\xc3\xa9";
  std::string kept = "a";
  // 1 + 511 * 2 = 1023 bytes are kept, while the mark gives the whole length, 1 + 600 * 2 = 1201.
  for (int i = 0; i < 511; ++i) kept += "\xc3\xa9";
  EXPECT_EQ(peer_text(text), kept + "\xe2\x80\xa6[cut, 1201 bytes]");
}

}  // namespace
}  // namespace velk
