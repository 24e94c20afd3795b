// SPDX-License-Identifier: Apache-2.0
// The value parsers, case by case: one job, long because every value refused
// is pinned with the whole message the user sees.
#include "cli/args.h"

#include <cstdint>
#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace velk {
namespace {

// Feeds lists of input texts to the duration, date-time and name parsers and pins the exact
// outcome of each. A loop parses one text, establishes which alternative of the returned variant
// came back, and compares the value or the full message. Durations pass through describe(), which
// turns both alternatives into one comparable string, while accepted date-times are compared
// through to_string() and their offset in seconds. Wording, column numbers and the order in which
// problems are found are all pinned, so changing one of them in a parser means changing rows here.
constexpr uint64_t kMaxSeconds = UINT64_MAX;
// Nanoseconds stay below one second, so this is the top of the range: one more nanosecond would
// have to carry into a seconds count that is already at UINT64_MAX. Rows that overflow expect this
// value, not a wrapped one.
constexpr UnsignedDuration kLargest{kMaxSeconds, 999'999'999};

// Renders either alternative as one string: the value {90, 0} becomes "90 s 0 ns" and a refusal
// gets the prefix "error: ". The rejection tests compare this string, so a text accepted by
// mistake appears as a readable duration in the failure instead of making std::get throw.
std::string describe(const std::variant<UnsignedDuration, ValueError>& r) {
  if (auto* e = std::get_if<ValueError>(&r)) return "error: " + e->message;
  const auto& d = std::get<UnsignedDuration>(r);
  return std::to_string(d.seconds) + " s " + std::to_string(d.nanoseconds) +
         " ns";
}

// The value is written as whole seconds, then the nanoseconds left over, so 1.5 seconds is {1,
// 500'000'000}.
struct DurationCase {
  std::string text;
  UnsignedDuration value;
};

// Groups add up to one total: "1d2h3m4s5ms6us7ns" is 86'400 + 7'200 + 180 + 4 = 93'784 s and
// 5'000'000 + 6'000 + 7 ns. Saturation applies to that total too: the largest seconds count plus
// 1ns still fits, but plus 1s it becomes kLargest, nanoseconds included.
TEST(ParseHumanDuration, Accepts) {
  // A month counts 30.44 days and a year 365.25, so 1.5M is 1.5 * 2'630'016 = 3'945'024 s.
  // Truncation shows in 1.999999999999y: two years are 63'115'200 s, less 31'557.6 ns leaves
  // 63'115'199 s and 999'968'442.4 ns, whose last fraction is dropped. A negative amount that
  // truncates to nothing, such as -0.1ns, is accepted as zero.
  const DurationCase cases[] = {
      {"90", {90, 0}},
      {"1.5", {1, 500'000'000}},
      {"0", {0, 0}},
      {"1h30m", {5400, 0}},
      {"1h 30m", {5400, 0}},
      {"1 h 30 min", {5400, 0}},
      {"90min", {5400, 0}},
      {"1M", {2'630'016, 0}},
      {"1m", {60, 0}},
      {"1y", {31'557'600, 0}},
      {"1.5M", {3'945'024, 0}},
      {"0.5ns", {0, 0}},
      {"1\u00b5s", {0, 1000}},
      {"1us", {0, 1000}},
      {"-0s", {0, 0}},
      {"-0", {0, 0}},
      {"+5s", {5, 0}},
      {"5.", {5, 0}},
      {".5", {0, 500'000'000}},
      {"007s", {7, 0}},
      {"2s", {2, 0}},
      {"5s", {5, 0}},
      // Blanks of every kind between a number and its unit and between groups.
      {"1\t\n\f\r s", {1, 0}},
      {"1h\t30m", {5400, 0}},
      // Groups follow each other without separator after a unit; a group
      // without unit counts seconds.
      {"1h30", {3630, 0}},
      {"1 2 3", {6, 0}},
      {"5 .5", {5, 500'000'000}},
      // A point after a number without unit starts the next group.
      {"1.2.3", {1, 500'000'000}},
      {"1..5", {1, 500'000'000}},
      {"5.5.5s", {6, 0}},
      {"1m+30s", {90, 0}},
      {"1d2h3m4s5ms6us7ns", {93'784, 5'006'007}},
      {"1.5 hours", {5400, 0}},
      {"2 weeks", {1'209'600, 0}},
      // Exact arithmetic, truncated to whole nanoseconds.
      {"1.000000001", {1, 1}},
      {"1.0000000009s", {1, 0}},
      {"0.9999999999999999999999s", {0, 999'999'999}},
      {"1.999999999999y", {63'115'199, 999'968'442}},
      {"0.1us", {0, 100}},
      {"1.5ns", {0, 1}},
      {"-0.1ns", {0, 0}},
      {"0.333333333333333333333333333333M", {876'671, 999'999'999}},
      {"99999999999y", {3'155'759'999'968'442'400, 0}},
      // Saturation at the largest duration.
      {"999999999999y", kLargest},
      {"18446744073709551615s", {kMaxSeconds, 0}},
      {"18446744073709551615.999999999s", kLargest},
      {"18446744073709551615.9999999999s", kLargest},
      {"18446744073709551616s", kLargest},
      {"18446744073709551615s 1s", kLargest},
      {"18446744073709551615s 1ns", {kMaxSeconds, 1}},
      {"18446744073709551615.999999999s 1ns", kLargest},
      {"18446744073709551615s 999999999ns", kLargest},
      {"99999999999999999999999999999999999999999999999999w 1s", kLargest},
  };
  for (const auto& c : cases) {
    auto r = parse_human_duration(c.text);
    // The alternative is tested first so that && keeps std::get from throwing on a refused text.
    // EXPECT lets the loop go on after a mismatch, so one run reports all rows that differ.
    EXPECT_TRUE(std::holds_alternative<UnsignedDuration>(r) &&
                std::get<UnsignedDuration>(r) == c.value)
        << "'" << c.text << "' gave " << describe(r) << ", expected "
        << c.value.seconds << " s " << c.value.nanoseconds << " ns";
  }
}

// The length is that of a single unit, because the test puts the number 1 before each name.
struct UnitCase {
  std::string name;
  UnsignedDuration length;
};

// Several names begin with another one: m, min, minute, ms, msec, months. The different lengths
// expected for 1m, 1ms and 1months pin that the whole name is looked up and not its shortest
// matching start.
TEST(ParseHumanDuration, EveryUnitName) {
  const UnitCase cases[] = {
      {"nanos", {0, 1}},
      {"nsec", {0, 1}},
      {"ns", {0, 1}},
      {"usec", {0, 1000}},
      {"us", {0, 1000}},
      {"\u00b5s", {0, 1000}},
      {"millis", {0, 1'000'000}},
      {"msec", {0, 1'000'000}},
      {"ms", {0, 1'000'000}},
      {"seconds", {1, 0}},
      {"second", {1, 0}},
      {"secs", {1, 0}},
      {"sec", {1, 0}},
      {"s", {1, 0}},
      {"minutes", {60, 0}},
      {"minute", {60, 0}},
      {"min", {60, 0}},
      {"mins", {60, 0}},
      {"m", {60, 0}},
      {"hours", {3600, 0}},
      {"hour", {3600, 0}},
      {"hr", {3600, 0}},
      {"hrs", {3600, 0}},
      {"h", {3600, 0}},
      {"days", {86'400, 0}},
      {"day", {86'400, 0}},
      {"d", {86'400, 0}},
      {"weeks", {604'800, 0}},
      {"week", {604'800, 0}},
      {"wk", {604'800, 0}},
      {"wks", {604'800, 0}},
      {"w", {604'800, 0}},
      {"months", {2'630'016, 0}},
      {"month", {2'630'016, 0}},
      {"M", {2'630'016, 0}},
      {"years", {31'557'600, 0}},
      {"year", {31'557'600, 0}},
      {"yr", {31'557'600, 0}},
      {"yrs", {31'557'600, 0}},
      {"y", {31'557'600, 0}},
  };
  for (const auto& c : cases) {
    // Each name is tried directly after the number and after a blank, as in "1min" and "1 min".
    // The list of two temporary strings lives until the inner loop ends, so the reference stays
    // valid.
    for (const std::string& text : {"1" + c.name, "1 " + c.name}) {
      auto r = parse_human_duration(text);
      EXPECT_TRUE(std::holds_alternative<UnsignedDuration>(r) &&
                  std::get<UnsignedDuration>(r) == c.length)
          << "'" << text << "' gave " << describe(r);
    }
  }
}

// Shared by the duration and date-time tables. The message is exactly what the parser returns,
// including "invalid duration: " for durations; the "error: " of describe() is added only when
// comparing.
struct RejectCase {
  std::string text;
  std::string message;
};

// An "Invalid input" message echoes the unread rest of the text from the point where a number or
// unit was expected: "1h30x 2s" gives "x 2s". A leading blank is refused and echoed as well, hence
// the two spaces after the colon for " 5s". The vertical tab does not count as a blank, unlike
// tab, newline, form feed and carriage return.
TEST(ParseHumanDuration, Rejects) {
  // Columns count from 0. A sign without a number is reported one past the sign, so "5s+" gives 3.
  // An exponent is reported at its letter, so "1.5E3" gives 3. A lone point is reported where the
  // number starts after any sign, so "-." gives 1. Trailing blanks are reported at the first of
  // them, so "1h 2m\t\n" gives 5.
  const RejectCase cases[] = {
      {"", "invalid duration: Empty input"},
      {"-",
       "invalid duration: Syntax error: Unexpected end of input. Sign "
       "without a number at column 1"},
      {"+",
       "invalid duration: Syntax error: Unexpected end of input. Sign "
       "without a number at column 1"},
      {"5s+",
       "invalid duration: Syntax error: Unexpected end of input. Sign "
       "without a number at column 3"},
      {".",
       "invalid duration: Syntax error: Either the whole number part or "
       "the fraction must be present at column 0"},
      {"-.",
       "invalid duration: Syntax error: Either the whole number part or "
       "the fraction must be present at column 1"},
      {"1h .s",
       "invalid duration: Syntax error: Either the whole number part "
       "or the fraction must be present at column 3"},
      {"1e3",
       "invalid duration: Syntax error: No exponent allowed at column 1"},
      {"1.5E3",
       "invalid duration: Syntax error: No exponent allowed at column "
       "3"},
      {"2m 7.e",
       "invalid duration: Syntax error: No exponent allowed at column "
       "5"},
      {"10s ",
       "invalid duration: Syntax error: Input may not end with a "
       "delimiter at column 3"},
      {"10 ",
       "invalid duration: Syntax error: Input may not end with a "
       "delimiter at column 2"},
      {"1h 2m\t\n",
       "invalid duration: Syntax error: Input may not end with a "
       "delimiter at column 5"},
      {"-5s", "invalid duration: Number was negative"},
      {"-5", "invalid duration: Number was negative"},
      {"-0.5ms", "invalid duration: Number was negative"},
      {"1h -5s", "invalid duration: Number was negative"},
      {"1h-1ns", "invalid duration: Number was negative"},
      {"5x", "invalid duration: Invalid input: x"},
      {"abc", "invalid duration: Invalid input: abc"},
      {"inf", "invalid duration: Invalid input: inf"},
      {"infinity", "invalid duration: Invalid input: infinity"},
      {"NaN", "invalid duration: Invalid input: NaN"},
      {" 5s", "invalid duration: Invalid input:  5s"},
      {" ", "invalid duration: Invalid input:  "},
      {"5 x", "invalid duration: Invalid input: x"},
      {"1h30x 2s", "invalid duration: Invalid input: x 2s"},
      {"5S", "invalid duration: Invalid input: S"},
      {"1Ms", "invalid duration: Invalid input: Ms"},
      {"1 hour and 5 min", "invalid duration: Invalid input: and 5 min"},
      {"one second", "invalid duration: Invalid input: one second"},
      {"5..",
       "invalid duration: Syntax error: Either the whole number part "
       "or the fraction must be present at column 2"},
      {"1.2.x",
       "invalid duration: Syntax error: Either the whole number part "
       "or the fraction must be present at column 3"},
      {"5 .s",
       "invalid duration: Syntax error: Either the whole number part "
       "or the fraction must be present at column 2"},
      {"- 5s", "invalid duration: Invalid input: - 5s"},
      {"+x", "invalid duration: Invalid input: +x"},
      {"5s,6s", "invalid duration: Invalid input: s,6s"},
      {"1\vs", "invalid duration: Invalid input: \vs"},
  };
  for (const auto& c : cases) {
    auto r = parse_human_duration(c.text);
    EXPECT_EQ(describe(r), "error: " + c.message) << "'" << c.text << "'";
  }
}

// The first problem from the left is the one reported; a group's syntax,
// the blanks after it included, is judged before its value.
TEST(ParseHumanDuration, ReportsTheFirstProblem) {
  // "-5x" and "-0x" end differently: -5 is refused before its unit is looked up, but minus zero is
  // not negative, so reading goes on to the unknown unit. In "-5s " the trailing blank belongs to
  // the syntax of the group and therefore wins over the negative number.
  const RejectCase cases[] = {
      {"-5s x", "invalid duration: Number was negative"},
      {"x -5s", "invalid duration: Invalid input: x -5s"},
      {"-5x", "invalid duration: Number was negative"},
      {"-5 x", "invalid duration: Number was negative"},
      {"-0x", "invalid duration: Invalid input: x"},
      {"1e3 -",
       "invalid duration: Syntax error: No exponent allowed at column "
       "1"},
      {"-5s ",
       "invalid duration: Syntax error: Input may not end with a "
       "delimiter at column 3"},
      {"-5 ",
       "invalid duration: Syntax error: Input may not end with a "
       "delimiter at column 2"},
      {"1h -5s ",
       "invalid duration: Syntax error: Input may not end with a "
       "delimiter at column 6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(parse_human_duration(c.text)), "error: " + c.message)
        << "'" << c.text << "'";
  }
}

// The printed text is the expected result of to_string(), which differs from the input: the hour
// loses its leading zero and a fraction is added, so 07:04:09 comes back as 7:04:09.0.
struct DateTimeCase {
  std::string text;
  std::string printed;
  int32_t offset_seconds;
};

TEST(ParseOffsetDateTime, Accepts) {
  // The sign covers the whole offset: -00:30:00 is -1800 although its hour is zero, and -01:02:03
  // is -(3600 + 120 + 3) = -3723. The widest offset here, 25:59:59, is 90'000 + 3'540 + 59 =
  // 93'599 s. A minus before a zero year or zero offset leaves no trace in the printed form.
  const DateTimeCase cases[] = {
      {"2024-02-29 23:59:59 +01:00:00", "2024-02-29 23:59:59.0 +01:00:00",
       3600},
      {"2024-03-05 07:04:09 +00:00:00", "2024-03-05 7:04:09.0 +00:00:00", 0},
      {"2024-03-05 07:04:09 -00:00:00", "2024-03-05 7:04:09.0 +00:00:00", 0},
      {"2024-03-05 00:00:00 -00:30:00", "2024-03-05 0:00:00.0 -00:30:00",
       -1800},
      {"2024-03-05 00:00:00 +05:30:15", "2024-03-05 0:00:00.0 +05:30:15",
       19'815},
      {"+2024-03-05 00:00:00 +00:00:00", "2024-03-05 0:00:00.0 +00:00:00", 0},
      {"-0044-03-15 12:00:00 -01:02:03", "-0044-03-15 12:00:00.0 -01:02:03",
       -3723},
      {"0000-02-29 00:00:00 +00:00:00", "0000-02-29 0:00:00.0 +00:00:00", 0},
      {"-0000-01-01 00:00:00 +00:00:00", "0000-01-01 0:00:00.0 +00:00:00", 0},
      {"9999-12-31 23:59:59 -25:59:59", "9999-12-31 23:59:59.0 -25:59:59",
       -93'599},
      {"-9999-01-01 00:00:00 +25:59:59", "-9999-01-01 0:00:00.0 +25:59:59",
       93'599},
      {"2000-02-29 12:34:56 +00:00:00", "2000-02-29 12:34:56.0 +00:00:00", 0},
  };
  for (const auto& c : cases) {
    auto r = parse_offset_date_time(c.text);
    // The streamed text is evaluated only when the assertion fails, and then r does hold a
    // ValueError. ASSERT leaves the test at that row, which the std::get<DateTime> below depends
    // on.
    ASSERT_TRUE(std::holds_alternative<DateTime>(r))
        << "'" << c.text << "': " << std::get<ValueError>(r).message;
    const auto& t = std::get<DateTime>(r);
    EXPECT_EQ(to_string(t), c.printed);
    EXPECT_EQ(t.offset.total_seconds, c.offset_seconds) << c.text;
  }
}

TEST(ParseOffsetDateTime, KeepsTheFieldsAsWritten) {
  auto r = parse_offset_date_time("2024-02-29 23:59:58 +01:00:00");
  ASSERT_TRUE(std::holds_alternative<DateTime>(r));
  const auto& t = std::get<DateTime>(r);
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 58);
  EXPECT_EQ(t.nanosecond, 0u);
  EXPECT_EQ(t.offset.total_seconds, 3600);
  // The fields keep local time, and the offset is subtracted only here: 23:59:58 at +01:00:00 is
  // 22:59:58 UTC, so midnight UTC at 1'709'164'800 plus 82'798 s.
  EXPECT_EQ(unix_seconds(t), 1'709'247'598);
}

// Numeric parts have a fixed width, which decides the kind of message. "24-01-01" is too short for
// a year and fails as that component, while "20240-01-01" yields the year 2024 and then has a 0
// where the separator belongs, so it fails as a literal.
TEST(ParseOffsetDateTime, Rejects) {
  const std::string literal = "a character literal was not valid";
  const std::string trailing =
      "unexpected trailing characters; the end of input was expected";
  // Builds the message for one named part, so component("month") gives "the 'month' component
  // could not be parsed".
  auto component = [](const std::string& part) {
    return "the '" + part + "' component could not be parsed";
  };
  // A second of 60 is accepted while matching and refused by the later range check, whereas 61
  // already fails as a component; day 31 in April and day 32 differ in the same way. The sign is
  // part of the offset hour, so leaving it out is reported there. "2024" ends before a separator
  // and "2024-" after it, hence a literal error for one and a month error for the other.
  const RejectCase cases[] = {
      // Range of the date and the second, judged once the whole text matched.
      {"2023-02-29 00:00:00 +00:00:00", "day was not in range"},
      {"1900-02-29 00:00:00 +00:00:00", "day was not in range"},
      {"2024-04-31 00:00:00 +00:00:00", "day was not in range"},
      {"2024-06-30 23:59:60 +00:00:00", "second was not in range"},
      // Each numeric part: digits, sign and range.
      {"", component("year")},
      {"24-01-01 00:00:00 +00:00:00", component("year")},
      {"x024-01-01 00:00:00 +00:00:00", component("year")},
      {"--2024-01-01 00:00:00 +00:00:00", component("year")},
      {" 2024-01-01 00:00:00 +00:00:00", component("year")},
      {"2024-1-05 00:00:00 +00:00:00", component("month")},
      {"2024-00-05 00:00:00 +00:00:00", component("month")},
      {"2024-13-05 00:00:00 +00:00:00", component("month")},
      {"2024-", component("month")},
      {"2024-01-00 00:00:00 +00:00:00", component("day")},
      {"2024-01-32 00:00:00 +00:00:00", component("day")},
      {"2024-01-1 00:00:00 +00:00:00", component("day")},
      {"2024-01-01 24:00:00 +00:00:00", component("hour")},
      {"2024-01-01 7:00:00 +00:00:00", component("hour")},
      {"2024-01-01  00:00:00 +00:00:00", component("hour")},
      {"2024-01-01 00:60:00 +00:00:00", component("minute")},
      {"2024-01-01 00:00:61 +00:00:00", component("second")},
      {"2024-01-01 00:00:99 +00:00:00", component("second")},
      {"2024-01-01 00:00:0 +00:00:00", component("second")},
      {"2024-01-01 00:00:00 00:00:00", component("offset hour")},
      {"2024-01-01 00:00:00 +26:00:00", component("offset hour")},
      {"2024-01-01 00:00:00 +1:00:00", component("offset hour")},
      {"2024-01-01 00:00:00 ", component("offset hour")},
      {"2024-01-01 00:00:00 +00:60:00", component("offset minute")},
      {"2024-01-01 00:00:00 +00:00:60", component("offset second")},
      {"2024-01-01 00:00:00 +00:00:6", component("offset second")},
      // Separators missing, different, or the value ending early.
      {"2024-01-01 00:00:00 +00:00", literal},
      {"2024-01-01", literal},
      {"2024", literal},
      {"2024/01/01 00:00:00 +00:00:00", literal},
      {"2024-01-01T00:00:00 +00:00:00", literal},
      {"2024-01-01 00-00-00 +00:00:00", literal},
      {"2024-01-01 00:00:00+00:00:00", literal},
      {"2024-01-01 00:00:00.5 +00:00:00", literal},
      {"20240-01-01 00:00:00 +00:00:00", literal},
      {"2024-011-01 00:00:00 +00:00:00", literal},
      // Anything after the offset second.
      {"2024-01-01 00:00:00 +00:00:00 ", trailing},
      {"2024-01-01 00:00:00 +00:00:000", trailing},
      {"2024-01-01 00:00:00 +00:00:00Z", trailing},
  };
  for (const auto& c : cases) {
    auto r = parse_offset_date_time(c.text);
    // An accepted text has to end the test here, since reading the ValueError on the next line
    // would throw.
    ASSERT_TRUE(std::holds_alternative<ValueError>(r)) << "'" << c.text << "'";
    EXPECT_EQ(std::get<ValueError>(r).message, c.message)
        << "'" << c.text << "'";
  }
}

// The text must match the format before its values are judged: a bad
// separator or trailing text is reported before an impossible day.
TEST(ParseOffsetDateTime, MatchingComesBeforeRangeChecks) {
  // Matching stops at the first part that fails, so the last row reports only the month although
  // its later fields are too large as well. When the whole text matches, the day is checked before
  // the second: 2023-02-29 with second 60 is refused for its day.
  const RejectCase cases[] = {
      {"2023-02-29 00:00:00 +00:00:00x",
       "unexpected trailing characters; the end of input was expected"},
      {"2023-02-29 00:00:60 +00:00", "a character literal was not valid"},
      {"2023-02-29 00:00:60 +26:00:00",
       "the 'offset hour' component could not be parsed"},
      {"2023-02-29 00:00:60 +00:00:00", "day was not in range"},
      {"2024-13-32 25:61:61 +26:61:61",
       "the 'month' component could not be parsed"},
  };
  for (const auto& c : cases) {
    auto r = parse_offset_date_time(c.text);
    ASSERT_TRUE(std::holds_alternative<ValueError>(r)) << "'" << c.text << "'";
    EXPECT_EQ(std::get<ValueError>(r).message, c.message)
        << "'" << c.text << "'";
  }
}

TEST(ParseNames, BucketLabels) {
  auto theoretical = parse_bucket_labels("lowest-theoretical");
  ASSERT_TRUE(std::holds_alternative<BucketLabels>(theoretical));
  EXPECT_EQ(std::get<BucketLabels>(theoretical),
            BucketLabels::LowestTheoretical);
  auto occurring = parse_bucket_labels("lowest-occurring");
  ASSERT_TRUE(std::holds_alternative<BucketLabels>(occurring));
  EXPECT_EQ(std::get<BucketLabels>(occurring), BucketLabels::LowestOccurring);

  // Names must match whole and exactly: a change of case, a blank on either side, a mere beginning
  // and a name of the other enumeration are all refused. The loop variable is a std::string built
  // from each literal, which lets the expected message be formed with +.
  for (const std::string text :
       {"Lowest-Occurring", "lowest-occurring ", " lowest-theoretical",
        "lowest", "", "check-time"}) {
    auto r = parse_bucket_labels(text);
    ASSERT_TRUE(std::holds_alternative<ValueError>(r)) << "'" << text << "'";
    EXPECT_EQ(std::get<ValueError>(r).message, "Unexpected value: " + text);
  }
}

// The refusal is worded differently from the one for bucket labels, "invalid output order: "
// against "Unexpected value: ", so the two parsers cannot share one message.
TEST(ParseNames, OutputOrder) {
  auto check_time = parse_output_order("check-time");
  ASSERT_TRUE(std::holds_alternative<OutputOrder>(check_time));
  EXPECT_EQ(std::get<OutputOrder>(check_time), OutputOrder::CheckTime);
  auto offset = parse_output_order("offset");
  ASSERT_TRUE(std::holds_alternative<OutputOrder>(offset));
  EXPECT_EQ(std::get<OutputOrder>(offset), OutputOrder::Offset);

  // The underscore in "check_time" is not taken for the hyphen, and "lowest-occurring" is valid
  // only for bucket labels.
  for (const std::string text :
       {"Offset", "offset ", "check_time", "", "lowest-occurring"}) {
    auto r = parse_output_order(text);
    ASSERT_TRUE(std::holds_alternative<ValueError>(r)) << "'" << text << "'";
    EXPECT_EQ(std::get<ValueError>(r).message, "invalid output order: " + text);
  }
}

}  // namespace
}  // namespace velk
