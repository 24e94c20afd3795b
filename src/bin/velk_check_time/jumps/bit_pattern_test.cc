// SPDX-License-Identifier: Apache-2.0
#include "jumps/bit_pattern.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "error/error.h"
#include "helpers/test_times.h"

namespace velk {
namespace {

using testing::dt;

// Checks the RTC bit patterns mostly through their text, where a position shows its bit, "_" if
// pushed times vary in it, or "-" if merged patterns disagree. The helpers build patterns from
// times on 2024-03-01 at 12:00 that differ only in the second, so that changes stay in the last
// group of six. From there the tests follow a pattern from one date-time through push and merge to
// its text, and read the fields directly where the text cannot tell values from masks. The last
// ones cover the limits of the year.
DateTime noon_plus(unsigned second) { return dt(2024, 3, 1, 12, 0, second); }

// The first second supplies the values; the others only clear mask bits. For 4 (000100), 5 differs
// in bit 0 and 6 in bit 1, so pushed(4, {5, 6}) ends in 0001__.
RtcTimeBitPattern pushed(unsigned first, std::initializer_list<unsigned> more) {
  RtcTimeBitPattern p = bit_pattern_from(noon_plus(first));
  for (unsigned s : more) p = push(p, noon_plus(s));
  return p;
}

TEST(BitPattern, WorkedExamples) {
  EXPECT_EQ(to_string(bit_pattern_from(noon_plus(5))),
            "01111100 0010 00001 01100 000000 000101");
  EXPECT_EQ(to_string(pushed(4, {5, 6})),
            "01111100 0010 00001 01100 000000 0001__");
  // 5 is 000101 and 13 is 001101: they differ in bit 3 alone, which becomes "-".
  EXPECT_EQ(to_string(merge(bit_pattern_from(noon_plus(5)),
                            bit_pattern_from(noon_plus(13)))),
            "01111100 0010 00001 01100 000000 00-101");
  // 4 and 20 differ in bit 4. Bits 1 and 0 vary in the first pattern but not in the second, so the
  // masks disagree there and "-" replaces "_".
  EXPECT_EQ(
      to_string(merge(pushed(4, {5, 6}), bit_pattern_from(noon_plus(20)))),
      "01111100 0010 00001 01100 000000 0-01--");
}

TEST(BitPattern, BuiltFieldsAndMasks) {
  RtcTimeBitPattern p = bit_pattern_from(noon_plus(5));
  // 2024 - 1900 = 124, and March is 2 because months count from 0.
  EXPECT_EQ(p.year, 124);
  EXPECT_EQ(p.month, 2);
  EXPECT_EQ(p.day, 1);
  EXPECT_EQ(p.hour, 12);
  EXPECT_EQ(p.minute, 0);
  EXPECT_EQ(p.second, 5);
  for (uint8_t m :
       {p.mask_year, p.mask_month, p.mask_day, p.mask_hour, p.mask_minute,
        p.mask_second, p.merge_mask_year, p.merge_mask_month, p.merge_mask_day,
        p.merge_mask_hour, p.merge_mask_minute, p.merge_mask_second}) {
    EXPECT_EQ(m, 0xff);
  }
}

TEST(BitPattern, UsesTheDateTimesOwnFields) {
  // 00:30 at +02:00 is 22:30 the day before in UTC; the pattern shows 00:30.
  RtcTimeBitPattern p = bit_pattern_from(dt(2024, 1, 1, 0, 30, 0, 0, 7200));
  EXPECT_EQ(p.day, 1);
  EXPECT_EQ(p.hour, 0);
  EXPECT_EQ(p.minute, 30);
}

// Each push compares with the first date-time and can only clear mask bits, so neither repeats nor
// order matter.
TEST(BitPattern, PushingIsIdempotentAndOrderFree) {
  RtcTimeBitPattern once = pushed(4, {5, 6});
  EXPECT_EQ(pushed(4, {5, 6, 6, 5, 4}), once);
  RtcTimeBitPattern a = pushed(4, {9, 33, 17});
  RtcTimeBitPattern b = pushed(4, {17, 33, 9});
  EXPECT_EQ(a, b);
  EXPECT_EQ(to_string(pushed(5, {})),
            "01111100 0010 00001 01100 000000 000101");
}

TEST(BitPattern, PushTouchesEveryField) {
  RtcTimeBitPattern p = bit_pattern_from(dt(2024, 1, 31, 23, 59, 59));
  p = push(p, dt(2025, 2, 1, 0, 0, 0));
  // 124/125, 0/1, 31/1, 23/0, 59/0, 59/0.
  EXPECT_EQ(to_string(p), "0111110_ 000_ ____1 _0___ ___0__ ___0__");
}

TEST(BitPattern, MergeKeepsTheFirstPatternsValuesAndMasks) {
  RtcTimeBitPattern first = bit_pattern_from(noon_plus(5));
  RtcTimeBitPattern other = pushed(20, {21});
  RtcTimeBitPattern ab = merge(first, other);
  RtcTimeBitPattern ba = merge(other, first);
  EXPECT_EQ(ab.second, 5);
  EXPECT_EQ(ab.mask_second, 0xff);
  EXPECT_EQ(ba.second, 20);
  EXPECT_EQ(ba.mask_second, 0xfe);
  // Swapping the two changes whose values and masks are kept, not where they disagree: 5 and 20
  // differ in bits 4 and 0, and the masks 0xff and 0xfe in bit 0.
  EXPECT_EQ(ab.merge_mask_second, ba.merge_mask_second);
  EXPECT_EQ(to_string(ab), "01111100 0010 00001 01100 000000 0-010-");
  EXPECT_EQ(to_string(ba), "01111100 0010 00001 01100 000000 0-010-");
}

TEST(BitPattern, MergeMaskShowsOverVaryingBits) {
  // Both patterns vary in bit 0, so their masks agree there: "_". In bit 1
  // only one varies, so the merge shows "-" although that mask bit is 0.
  RtcTimeBitPattern a = pushed(4, {5});  // bit 0 varies
  RtcTimeBitPattern b = pushed(4, {7});  // bits 1 and 0 vary
  EXPECT_EQ(to_string(a), "01111100 0010 00001 01100 000000 00010_");
  EXPECT_EQ(to_string(merge(b, a)), "01111100 0010 00001 01100 000000 0001-_");
}

TEST(BitPattern, MonthBitThreeOnlyFromSeptember) {
  for (unsigned month = 1; month <= 12; ++month) {
    std::string text = to_string(bit_pattern_from(dt(2024, month, 1, 0, 0, 0)));
    // Index 9 is the month's top bit, after eight year digits and a space. September is stored as
    // 8, the first value to set it.
    EXPECT_EQ(text[9], month >= 9 ? '1' : '0') << month << ": " << text;
  }
  EXPECT_EQ(to_string(bit_pattern_from(dt(2024, 12, 1, 0, 0, 0))).substr(9, 4),
            "1011");
}

// The groups have 8 + 4 + 5 + 5 + 6 + 6 = 34 digits, and five spaces make 39.
TEST(BitPattern, TextIsAlways39CharactersAndIgnoresWidth) {
  RtcTimeBitPattern p = bit_pattern_from(dt(2154, 12, 31, 23, 59, 59));
  EXPECT_EQ(to_string(p), "11111110 1011 11111 10111 111011 111011");
  EXPECT_EQ(to_string(p).size(), 39u);
  EXPECT_EQ(fmt::format("{:>60}|", p), to_string(p) + "|");
  EXPECT_EQ(to_string(bit_pattern_from(dt(1900, 1, 1, 0, 0, 0))),
            "00000000 0000 00001 00000 000000 000000");
}

TEST(BitPattern, YearsOutsideTheRecordAreRefused) {
  EXPECT_EQ(bit_pattern_year_error(1899), "year 1899 is before 1900");
  EXPECT_EQ(bit_pattern_year_error(-44), "year -44 is before 1900");
  EXPECT_EQ(bit_pattern_year_error(2155), "year 2155 is 2155 or later");
  EXPECT_EQ(bit_pattern_year_error(9999), "year 9999 is 2155 or later");
  EXPECT_EQ(bit_pattern_year_error(1900), std::nullopt);
  EXPECT_EQ(bit_pattern_year_error(2154), std::nullopt);
  try {
    bit_pattern_from(dt(1899, 12, 31, 23, 59, 59));
    // Reached only if nothing was thrown; without it a missing error would pass unnoticed.
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(std::holds_alternative<TimeFormatError>(e.kind));
    EXPECT_EQ(message(e), "error formatting time: year 1899 is before 1900");
  }
  EXPECT_THROW(bit_pattern_from(dt(2155, 1, 1, 0, 0, 0)), Error);
}

}  // namespace
}  // namespace velk
