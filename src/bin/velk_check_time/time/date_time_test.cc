// SPDX-License-Identifier: Apache-2.0
#include "time/date_time.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "error/error.h"

namespace velk {
namespace {

// Checks date-times and instants at the places where their arithmetic can slip: the ends of the
// year range, the seconds before the epoch, carries between nanoseconds and seconds, and differing
// offsets. Tables with worked results cover the text form, field checks and addition. Seeded
// random date-times then compare the shortcuts of the comparison and subtraction operators with
// plain arithmetic on unix_seconds. Because == looks at the instant alone, tests that care about
// the fields or the offset compare text or use expect_fields.
constexpr int32_t kHour = 3600;

DateTime at(int32_t year, unsigned month, unsigned day, unsigned hour,
            unsigned minute, unsigned second, uint32_t nanosecond = 0,
            int32_t offset_seconds = 0) {
  auto t = make_date_time(year, month, day, hour, minute, second, nanosecond,
                          UtcOffset{offset_seconds});
  EXPECT_TRUE(t.has_value());
  // Invalid fields fail the test above but still yield a value, the epoch, so the caller's
  // expression can go on without touching an empty optional.
  return t.value_or(DateTime{});
}

// Field by field, unlike ==, which compares instants.
void expect_fields(const DateTime& t, int32_t year, unsigned month,
                   unsigned day, unsigned hour, unsigned minute,
                   unsigned second, uint32_t nanosecond, int32_t offset) {
  EXPECT_EQ(t.year, year);
  EXPECT_EQ(t.month, month);
  EXPECT_EQ(t.day, day);
  EXPECT_EQ(t.hour, hour);
  EXPECT_EQ(t.minute, minute);
  EXPECT_EQ(t.second, second);
  EXPECT_EQ(t.nanosecond, nanosecond);
  EXPECT_EQ(t.offset.total_seconds, offset);
}

struct TextCase {
  DateTime t;
  std::string text;
};

TEST(DateTimeText, Forms) {
  // The hour has no leading zero, the fraction keeps at least one digit, and one sign stands for
  // the whole offset. Negative years and offsets under an hour are here because their signs are
  // easily lost.
  const TextCase cases[] = {
      {at(2024, 3, 5, 7, 4, 9), "2024-03-05 7:04:09.0 +00:00:00"},
      {at(2024, 3, 5, 17, 4, 9, 123'456'000),
       "2024-03-05 17:04:09.123456 +00:00:00"},
      {kUnixEpoch, "1970-01-01 0:00:00.0 +00:00:00"},
      {at(2024, 3, 5, 0, 0, 0, 500'000'000, 5 * kHour + 30 * 60),
       "2024-03-05 0:00:00.5 +05:30:00"},
      {at(2024, 3, 5, 23, 59, 59, 1, -30 * 60),
       "2024-03-05 23:59:59.000000001 -00:30:00"},
      {at(9999, 12, 31, 23, 59, 59, 999'999'999),
       "9999-12-31 23:59:59.999999999 +00:00:00"},
      {at(-9999, 1, 1, 0, 0, 0), "-9999-01-01 0:00:00.0 +00:00:00"},
      {at(-44, 3, 15, 12, 0, 0, 500'000'000, -30 * 60),
       "-0044-03-15 12:00:00.5 -00:30:00"},
      {at(999, 1, 2, 9, 8, 7), "0999-01-02 9:08:07.0 +00:00:00"},
      {at(0, 2, 29, 10, 0, 0), "0000-02-29 10:00:00.0 +00:00:00"},
      {at(2024, 1, 1, 0, 0, 0, 120, -(25 * kHour + 59 * 60 + 59)),
       "2024-01-01 0:00:00.00000012 -25:59:59"},
      {at(2024, 1, 1, 0, 0, 0, 0, 7), "2024-01-01 0:00:00.0 +00:00:07"},
      {at(2024, 1, 1, 0, 0, 0, 0, -1), "2024-01-01 0:00:00.0 -00:00:01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.t), c.text);
    // Goes through the fmt formatter, which has to give the same text as to_string.
    EXPECT_EQ(fmt::format("{}", c.t), c.text);
  }
}

TEST(DateTimeText, FormatterAppliesWidthToWholeText) {
  const DateTime t = kUnixEpoch;
  // The text is 30 characters long, so a width of 32 adds two blanks, 31 adds one dash, and 5
  // changes nothing: a width pads but does not cut.
  EXPECT_EQ(fmt::format("[{:>32}]", t), "[  1970-01-01 0:00:00.0 +00:00:00]");
  EXPECT_EQ(fmt::format("[{:-<31}]", t), "[1970-01-01 0:00:00.0 +00:00:00-]");
  EXPECT_EQ(fmt::format("[{:5}]", t), "[1970-01-01 0:00:00.0 +00:00:00]");
}

// The fields are as wide as make_date_time's parameters, so that values such as the year 10000
// reach its checks unchanged.
struct FieldsCase {
  int32_t year;
  unsigned month, day, hour, minute, second;
  uint32_t nanosecond;
  int32_t offset;
  bool valid;
};

TEST(DateTime, MakeChecksEveryField) {
  // Mostly pairs on either side of a limit. Year -4 is a leap year since the Gregorian rule runs
  // on through year 0 and below, and 93,599 s is the offset 25:59:59, the largest accepted.
  const FieldsCase cases[] = {
      {2024, 2, 29, 0, 0, 0, 0, 0, true},
      {2023, 2, 29, 0, 0, 0, 0, 0, false},
      {1900, 2, 29, 0, 0, 0, 0, 0, false},
      {2000, 2, 29, 0, 0, 0, 0, 0, true},
      {-4, 2, 29, 0, 0, 0, 0, 0, true},
      {2024, 4, 31, 0, 0, 0, 0, 0, false},
      {2024, 12, 31, 23, 59, 59, 999'999'999, 0, true},
      {2024, 0, 1, 0, 0, 0, 0, 0, false},
      {2024, 13, 1, 0, 0, 0, 0, 0, false},
      {2024, 1, 0, 0, 0, 0, 0, 0, false},
      {2024, 1, 1, 24, 0, 0, 0, 0, false},
      {2024, 1, 1, 0, 60, 0, 0, 0, false},
      {2024, 1, 1, 0, 0, 60, 0, 0, false},
      {2024, 1, 1, 0, 0, 0, 1'000'000'000, 0, false},
      {9999, 1, 1, 0, 0, 0, 0, 0, true},
      {10000, 1, 1, 0, 0, 0, 0, 0, false},
      {-9999, 1, 1, 0, 0, 0, 0, 0, true},
      {-10000, 12, 31, 0, 0, 0, 0, 0, false},
      {2024, 1, 1, 0, 0, 0, 0, 93'599, true},
      {2024, 1, 1, 0, 0, 0, 0, -93'599, true},
      {2024, 1, 1, 0, 0, 0, 0, 93'600, false},
      {2024, 1, 1, 0, 0, 0, 0, -93'600, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_date_time(c.year, c.month, c.day, c.hour, c.minute, c.second,
                             c.nanosecond, UtcOffset{c.offset})
                  .has_value(),
              c.valid)
        << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":"
        << c.minute << ":" << c.second << "." << c.nanosecond << " "
        << c.offset;
  }
}

TEST(DateTime, DaysInMonth) {
  EXPECT_EQ(days_in_month(2024, 2), 29u);
  EXPECT_EQ(days_in_month(2023, 2), 28u);
  EXPECT_EQ(days_in_month(1900, 2), 28u);
  EXPECT_EQ(days_in_month(2000, 2), 29u);
  // The remainder of a negative year is negative or zero, so the test for zero still works: -1 % 4
  // is -1, no leap year, while year 0 divides by 400 and is one.
  EXPECT_EQ(days_in_month(-1, 2), 28u);
  EXPECT_EQ(days_in_month(0, 2), 29u);
  EXPECT_EQ(days_in_month(2023, 4), 30u);
  EXPECT_EQ(days_in_month(2023, 12), 31u);
}

TEST(DateTime, DaysInMonthAsTheCivilCalendarHasThem) {
  namespace chr = std::chrono;
  // Runs through all 239,988 months of the range, with std::chrono as the reference for the
  // formula in days_in_month.
  for (int32_t year = -9999; year <= 9999; ++year) {
    for (unsigned month = 1; month <= 12; ++month) {
      chr::year_month_day_last last{chr::year{year} / chr::month{month} /
                                    chr::last};
      ASSERT_EQ(days_in_month(year, month), static_cast<unsigned>(last.day()))
          << year << "-" << month;
    }
  }
  // Months outside 1 to 12 have no days, so no day of theirs can pass the length check in
  // make_date_time.
  EXPECT_EQ(days_in_month(2024, 0), 0u);
  EXPECT_EQ(days_in_month(2024, 13), 0u);
}

TEST(DateTime, EndOfRange) {
  const DateTime last = at(9999, 12, 31, 23, 59, 59, 999'999'999);
  EXPECT_EQ(to_string(last), "9999-12-31 23:59:59.999999999 +00:00:00");
  // The nanosecond carries into second 86,400 of the day, which leaves the same-day path of
  // checked_add and meets the range check one second past kMaxUnixSeconds.
  EXPECT_EQ(checked_add(last, SignedDuration{0, 1}), std::nullopt);
  EXPECT_EQ(checked_add(last, SignedDuration{0, 0}), last);
  EXPECT_EQ(unix_seconds(last), kMaxUnixSeconds);

  const DateTime first = at(-9999, 1, 1, 0, 0, 0);
  EXPECT_EQ(checked_add(first, SignedDuration{0, -1}), std::nullopt);
  EXPECT_EQ(unix_seconds(first), kMinUnixSeconds);
  // The widest difference between two UTC date-times in the range, 631,107,417,599 s and
  // 999,999,999 ns. In the opposite direction both parts turn negative.
  EXPECT_EQ(last - first,
            (SignedDuration{kMaxUnixSeconds - kMinUnixSeconds, 999'999'999}));
  EXPECT_EQ(first - last,
            (SignedDuration{kMinUnixSeconds - kMaxUnixSeconds, -999'999'999}));

  // Adding the whole span back must land exactly on the last nanosecond, so neither the
  // subtraction nor the addition may lose anything on the way.
  auto back = checked_add(first, last - first);
  ASSERT_TRUE(back.has_value());
  expect_fields(*back, 9999, 12, 31, 23, 59, 59, 999'999'999, 0);
}

TEST(DateTime, UnixSeconds) {
  auto first = date_time_from_unix_seconds(kMinUnixSeconds);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(to_string(*first), "-9999-01-01 0:00:00.0 +00:00:00");
  auto last = date_time_from_unix_seconds(kMaxUnixSeconds);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(to_string(*last), "9999-12-31 23:59:59.0 +00:00:00");
  EXPECT_EQ(date_time_from_unix_seconds(kMinUnixSeconds - 1), std::nullopt);
  EXPECT_EQ(date_time_from_unix_seconds(kMaxUnixSeconds + 1), std::nullopt);
  // The int64 extremes are refused by comparison alone, before any day arithmetic.
  EXPECT_EQ(date_time_from_unix_seconds(INT64_MIN), std::nullopt);
  EXPECT_EQ(date_time_from_unix_seconds(INT64_MAX), std::nullopt);

  // One second before the epoch belongs to the day before, which needs floor division; rounding
  // towards zero would pick 1970-01-01.
  auto before_epoch = date_time_from_unix_seconds(-1);
  ASSERT_TRUE(before_epoch.has_value());
  EXPECT_EQ(to_string(*before_epoch), "1969-12-31 23:59:59.0 +00:00:00");
  auto t = date_time_from_unix_seconds(1'709'622'249);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(to_string(*t), "2024-03-05 7:04:09.0 +00:00:00");
  EXPECT_EQ(unix_seconds(*t), 1'709'622'249);
  // One o'clock at +01:00 is midnight at UTC, so the offset is subtracted, not added.
  EXPECT_EQ(unix_seconds(at(1970, 1, 1, 1, 0, 0, 0, kHour)), 0);
  // The seconds are a floor: a nanosecond before the epoch is second -1 with 999,999,999 ns, not
  // second 0.
  EXPECT_EQ(unix_seconds(at(1969, 12, 31, 23, 59, 59, 999'999'999)), -1);
}

TEST(DateTime, UnixMicros) {
  EXPECT_EQ(to_string(date_time_from_unix_micros(0)),
            "1970-01-01 0:00:00.0 +00:00:00");
  EXPECT_EQ(to_string(date_time_from_unix_micros(1'709'622'249'123'456)),
            "2024-03-05 7:04:09.123456 +00:00:00");
  EXPECT_EQ(to_string(date_time_from_unix_micros(253'402'300'799'999'999)),
            "9999-12-31 23:59:59.999999 +00:00:00");
}

TEST(DateTime, UnixMicrosRefusesBeyondTheRange) {
  // The first value is one microsecond past the last that the test above converts, so together
  // they fix the limit exactly.
  const uint64_t refused[] = {253'402'300'800'000'000, UINT64_MAX};
  for (uint64_t micros : refused) {
    try {
      date_time_from_unix_micros(micros);
      // Reached only if nothing was thrown.
      ADD_FAILURE() << micros << " converted";
    } catch (const Error& e) {
      // Has to stop the test on a mismatch, since std::get on another alternative would throw. The
      // conversion throws a ComponentRange, which arrives here as the cause inside a
      // TimestampConversionError.
      ASSERT_TRUE(std::holds_alternative<TimestampConversionError>(e.kind));
      EXPECT_EQ(std::get<TimestampConversionError>(e.kind).cause.component,
                "timestamp");
      EXPECT_EQ(message(e),
                "error converting time from unix timestamp: timestamp was not "
                "in range");
    }
  }
}

TEST(DateTime, SameInstantAtDifferentOffsets) {
  const DateTime plus_one = at(2024, 3, 5, 10, 0, 0, 0, kHour);
  const DateTime utc = at(2024, 3, 5, 9, 0, 0);
  // The offsets differ, so the operators cannot compare fields and go through compare_instants.
  EXPECT_EQ(plus_one, utc);
  EXPECT_EQ(plus_one <=> utc, std::strong_ordering::equal);
  // Both fall on one date, so the subtraction uses clock seconds less the offset: 36,000 - 3,600
  // against 32,400 - 0.
  EXPECT_EQ(plus_one - utc, SignedDuration{});
  EXPECT_EQ(utc - plus_one, SignedDuration{});
  // Equal instants still print differently, as each keeps its own offset.
  EXPECT_EQ(to_string(plus_one), "2024-03-05 10:00:00.0 +01:00:00");
  EXPECT_EQ(to_string(utc), "2024-03-05 9:00:00.0 +00:00:00");
  expect_fields(to_utc(plus_one), 2024, 3, 5, 9, 0, 0, 0, 0);
}

TEST(DateTime, OrdersByInstant) {
  // Later on the clock face, earlier as an instant.
  EXPECT_LT(at(2024, 3, 5, 10, 0, 0, 0, kHour), at(2024, 3, 5, 9, 30, 0));
  // 0:30 at -01:00 is 1:30 at UTC, later than 1:00 although the clock face says earlier.
  EXPECT_GT(at(2024, 3, 5, 0, 30, 0, 0, -kHour), at(2024, 3, 5, 1, 0, 0));
  EXPECT_LT(at(2024, 3, 5, 9, 0, 0, 5), at(2024, 3, 5, 9, 0, 0, 6));
  EXPECT_NE(at(2024, 3, 5, 9, 0, 0, 5), at(2024, 3, 5, 9, 0, 0, 6));
}

// Random date-times over the whole range, a third of them at another offset.
std::vector<DateTime> random_date_times(int count) {
  // The fixed seed brings a failing case back on the next run.
  std::mt19937 random(4711);
  std::vector<DateTime> out;
  // Counts the accepted date-times, not the attempts: picks such as 30 February, or a year of
  // 10000 from the centre 9999, are refused by make_date_time and drawn again.
  while (static_cast<int>(out.size()) < count) {
    // Near neighbours as well as far ones: a few years around a few centres.
    const int32_t centres[] = {-9999, -1, 1970, 2024, 9999};
    int32_t year =
        centres[random() % 5] + static_cast<int32_t>(random() % 3) - 1;
    // Offsets run from -3,600 to 3,599 s, so most are not whole minutes.
    int32_t offset =
        random() % 3 == 0 ? static_cast<int32_t>(random() % 7200) - 3600 : 0;
    // About half get a nanosecond of 0, so that both ways through the Instant subtraction, equal
    // and unequal nanoseconds, come up.
    auto t = make_date_time(year, 1 + random() % 12, 1 + random() % 31,
                            random() % 24, random() % 60, random() % 60,
                            random() % 2 == 0 ? 0 : random() % 1'000'000'000,
                            UtcOffset{offset});
    if (t) out.push_back(*t);
  }
  return out;
}

TEST(DateTime, ComparesAndSubtractsAsItsInstant) {
  std::vector<DateTime> times = random_date_times(300);
  for (const DateTime& a : times) {
    for (const DateTime& b : times) {
      // The reference is a pair that orders by seconds first and nanoseconds second. It goes
      // through the calendar for each date-time, unlike the operators, which skip it for equal
      // offsets or equal dates.
      std::pair<int64_t, uint32_t> ia{unix_seconds(a), a.nanosecond};
      std::pair<int64_t, uint32_t> ib{unix_seconds(b), b.nanosecond};
      ASSERT_EQ(a <=> b, ia <=> ib) << to_string(a) << " vs " << to_string(b);
      ASSERT_EQ(a == b, ia == ib);
      // make_duration gets parts that may differ in sign and brings them to one, so the results
      // can be compared part by part.
      ASSERT_EQ(a - b, *make_duration(ia.first - ib.first,
                                      int64_t{a.nanosecond} - b.nanosecond))
          << to_string(a) << " - " << to_string(b);
      ASSERT_EQ(instant_of(a) <=> instant_of(b), ia <=> ib);
      ASSERT_EQ(instant_of(a) - instant_of(b), a - b);
    }
  }
}

TEST(DateTime, InstantsAndBack) {
  for (const DateTime& t : random_date_times(300)) {
    Instant i = instant_of(t);
    EXPECT_EQ(i.seconds, unix_seconds(t));
    EXPECT_EQ(i.nanosecond, t.nanosecond);
    std::optional<DateTime> back = date_time_at(i);
    ASSERT_TRUE(back.has_value());
    // Compared as text, because == would accept a result at the wrong offset; date_time_at gives
    // UTC, hence to_utc on the other side.
    EXPECT_EQ(to_string(*back), to_string(to_utc(t)));
  }
  EXPECT_FALSE(date_time_at(Instant{kMaxUnixSeconds + 1, 0}).has_value());
  EXPECT_FALSE(date_time_at(Instant{kMinUnixSeconds - 1, 0}).has_value());
  // Nanoseconds count forward from the floored second, so second -1 and half a second is
  // 23:59:59.5, half a second before the epoch.
  EXPECT_EQ(to_string(*date_time_at(Instant{-1, 500'000'000})),
            "1969-12-31 23:59:59.5 +00:00:00");
}

TEST(DateTime, InstantPlusDuration) {
  const Instant i{10, 700'000'000};
  // 10.7 s + 1.4 s: the nanoseconds add up to 1,100,000,000, so one second is carried, giving 12.1
  // s.
  EXPECT_EQ((i + SignedDuration{1, 400'000'000}), (Instant{12, 100'000'000}));
  // 10.7 s - 1.8 s: the nanoseconds come to -100,000,000, so one second is borrowed, giving 8.9 s.
  EXPECT_EQ((i + SignedDuration{-1, -800'000'000}), (Instant{8, 900'000'000}));
  EXPECT_EQ((i + SignedDuration{0, -700'000'000}), (Instant{10, 0}));
  // An instant keeps its nanoseconds at 0 or above while a duration gives both parts one sign, so
  // 3.000000001 s before the epoch is -4 s and 999,999,999 ns as an instant.
  EXPECT_EQ((Instant{} + SignedDuration{-3, -1}), (Instant{-4, 999'999'999}));
  EXPECT_EQ((Instant{-4, 999'999'999} - Instant{}), (SignedDuration{-3, -1}));
}

TEST(DateTime, DifferenceOfOneNanosecondBothWays) {
  const DateTime a = at(2024, 3, 5, 23, 59, 59, 999'999'999);
  const DateTime b = at(2024, 3, 6, 0, 0, 0);
  // The dates differ, so this goes through difference_across_dates: 1 s and -999,999,999 ns must
  // shrink to 1 ns.
  EXPECT_EQ(to_string(b - a), "1ns");
  EXPECT_EQ(to_string(a - b), "-1ns");
  EXPECT_EQ(b - a, (SignedDuration{0, 1}));
  EXPECT_EQ(a - b, (SignedDuration{0, -1}));
}

TEST(DateTime, DifferenceAcrossOffsets) {
  // At UTC this is 10:00:00.25, so the difference to b is 60 s less 0.25 s.
  const DateTime a = at(2024, 3, 5, 12, 0, 0, 250'000'000, 2 * kHour);
  const DateTime b = at(2024, 3, 5, 9, 59, 0, 500'000'000);
  EXPECT_EQ(to_string(a - b), "59s750ms");
  EXPECT_EQ(to_string(b - a), "-59s750ms");
}

struct AddCase {
  DateTime t;
  SignedDuration d;
  std::string result;  // empty when out of range
};

TEST(DateTime, CheckedAdd) {
  // Covers both paths of checked_add: staying within the day, as with 0.6 s + 0.6 s, and crossing
  // it, as with 23:00 plus an hour. Of the last three durations, INT64_MAX overflows the sum,
  // while the other two fit in an int64 and are refused by the range check.
  const AddCase cases[] = {
      {at(2024, 2, 28, 23, 0, 0), {3600, 0}, "2024-02-29 0:00:00.0 +00:00:00"},
      {at(2023, 12, 31, 23, 59, 59, 999'999'999),
       {0, 1},
       "2024-01-01 0:00:00.0 +00:00:00"},
      {at(2024, 1, 1, 0, 0, 0),
       {0, -1},
       "2023-12-31 23:59:59.999999999 +00:00:00"},
      {at(2024, 3, 5, 0, 30, 0, 0, 5 * kHour + 30 * 60),
       {-3600, 0},
       "2024-03-04 23:30:00.0 +05:30:00"},
      {at(1970, 1, 1, 0, 0, 0),
       {-86'400 * 365, -500'000'000},
       "1968-12-31 23:59:59.5 +00:00:00"},
      {at(2024, 1, 1, 0, 0, 0, 600'000'000),
       {0, 600'000'000},
       "2024-01-01 0:00:01.2 +00:00:00"},
      // The range applies to the fields at the date-time's own offset.
      {at(9999, 12, 31, 22, 0, 0, 0, -5 * kHour),
       {3600, 0},
       "9999-12-31 23:00:00.0 -05:00:00"},
      {at(9999, 12, 31, 23, 0, 0, 0, -5 * kHour), {3600, 0}, ""},
      {at(2024, 1, 1, 0, 0, 0), {INT64_MAX, 999'999'999}, ""},
      {at(2024, 1, 1, 0, 0, 0), {INT64_MIN, -999'999'999}, ""},
      {at(2024, 1, 1, 0, 0, 0), {400'000'000'000, 0}, ""},
  };
  for (const auto& c : cases) {
    auto r = checked_add(c.t, c.d);
    if (c.result.empty()) {
      EXPECT_EQ(r, std::nullopt) << to_string(c.t) << " + " << to_string(c.d);
    } else {
      ASSERT_TRUE(r.has_value()) << to_string(c.t) << " + " << to_string(c.d);
      EXPECT_EQ(to_string(*r), c.result);
      // Subtraction has to give back the very duration that was added, whichever path the addition
      // took.
      EXPECT_EQ(*r - c.t, c.d);
    }
  }
}

TEST(DateTime, ToUtc) {
  // 0:15 at +00:30 is 23:45 of the day before; the 7 ns stay, as offsets are whole seconds.
  expect_fields(to_utc(at(2024, 3, 5, 0, 15, 0, 7, 30 * 60)), 2024, 3, 4, 23,
                45, 0, 7, 0);
  // An offset behind UTC moves the time forward, here over the end of the year.
  expect_fields(to_utc(at(2024, 12, 31, 23, 0, 0, 0, -2 * kHour)), 2025, 1, 1,
                1, 0, 0, 0, 0);
}

TEST(DateTime, NowIsTheSystemClockAtUtc) {
  // The clock under test is read between two readings of the same system clock and must lie
  // between them. Whole seconds are compared, since unix_seconds drops the fraction. This holds
  // only while the clock is not set back during the test.
  const auto before = std::chrono::system_clock::now();
  const DateTime now = now_utc();
  const auto after = std::chrono::system_clock::now();
  const auto to_seconds = [](auto tp) {
    return std::chrono::duration_cast<std::chrono::seconds>(
               tp.time_since_epoch())
        .count();
  };
  EXPECT_EQ(now.offset.total_seconds, 0);
  EXPECT_GE(unix_seconds(now), to_seconds(before));
  EXPECT_LE(unix_seconds(now), to_seconds(after));
  EXPECT_LT(now.nanosecond, 1'000'000'000u);
}

}  // namespace
}  // namespace velk
