// SPDX-License-Identifier: Apache-2.0
#include "rtc_time/rtc_time_wrapper.h"

#include <climits>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "error/error.h"
#include "helpers/test_times.h"

namespace velk {
namespace {

using rtc::RtcTime;

using testing::dt;

/// A record from its fields in kernel order.
RtcTime record(int sec, int min, int hour, int mday, int mon, int year,
               int wday = 0, int yday = 0, int isdst = 0) {
  // The braces fill RtcTime by position, so the parameters must keep the order in which the struct
  // declares its fields. The month counts from 0 and the year from 1900: record(0, 0, 0, 29, 1,
  // 124) is midnight on 29 February 2024.
  return RtcTime{sec, min, hour, mday, mon, year, wday, yday, isdst};
}

// A date-time and the whole record it must become. The expected records leave out the last three
// arguments of record(), so each case also demands 0 for weekday, year day and DST flag.
struct ToRecordCase {
  const char* name;
  DateTime date_time;
  RtcTime expected;
};

// The cases pin the shifts of month and year at both ends of the range: -9999 - 1900 = -11899 and
// 9999 - 1900 = 8099. For the offset, 0:30 on 1 January at +02:00 would be 22:30 on 31 December in
// UTC; the record must still say 0:30 on 1 January.
TEST(ToRtcTime, FieldsAsTheyStandFractionDropped) {
  const ToRecordCase cases[] = {
      {"leap day, fraction dropped not rounded",
       dt(2024, 2, 29, 23, 59, 59, 999'999'999),
       record(59, 59, 23, 29, 1, 124)},
      {"wall clock at +02:00:00, not moved to UTC",
       dt(2024, 1, 1, 0, 30, 0, 0, 2 * 3600), record(0, 30, 0, 1, 0, 124)},
      {"negative offset keeps its fields too",
       dt(1970, 1, 1, 0, 0, 0, 500'000'000, -(5 * 3600 + 30 * 60)),
       record(0, 0, 0, 1, 0, 70)},
      {"year before 1900", dt(1899, 12, 31, 23, 59, 59),
       record(59, 59, 23, 31, 11, -1)},
      {"first date-time", dt(-9999, 1, 1, 0, 0, 0),
       record(0, 0, 0, 1, 0, -11899)},
      {"last date-time", dt(9999, 12, 31, 23, 59, 59, 999'999'999),
       record(59, 59, 23, 31, 11, 8099)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_rtc_time(c.date_time).time, c.expected);
  }
}

// A record and what to_date_time makes of it. One string serves both outcomes, as a component name
// such as "day" can't be mistaken for a date-time's text.
struct ToDateTimeCase {
  const char* name;
  RtcTime record;
  const char* expected;  ///< the date-time's text, or the failing component
};

// Records with several bad fields pin the order of the checks: month 12 with year 8100 is month 13
// of year 10000, and the month must be named. The February cases cover the century rule: 200 +
// 1900 = 2100 has no leap day, 100 + 1900 = 2000 has one. The INT_MAX cases would overflow an int
// when 1 or 1900 is added.
TEST(ToDateTime, ChecksInOrderAndGivesUtc) {
  const ToDateTimeCase cases[] = {
      {"leap day", record(59, 59, 23, 29, 1, 124),
       "2024-02-29 23:59:59.0 +00:00:00"},
      {"all zero: January 1900 is fine, day 0 is not", record(0, 0, 0, 0, 0, 0),
       "day"},
      {"29 February 2023", record(0, 0, 0, 29, 1, 123), "day"},
      {"29 February 2024", record(0, 0, 0, 29, 1, 124),
       "2024-02-29 0:00:00.0 +00:00:00"},
      {"29 February 2100", record(0, 0, 0, 29, 1, 200), "day"},
      {"29 February 2000", record(0, 0, 0, 29, 1, 100),
       "2000-02-29 0:00:00.0 +00:00:00"},
      {"31 April", record(0, 0, 0, 31, 3, 124), "day"},
      {"30 April", record(0, 0, 0, 30, 3, 124),
       "2024-04-30 0:00:00.0 +00:00:00"},
      {"day 32", record(0, 0, 0, 32, 0, 124), "day"},
      {"negative day", record(0, 0, 0, -1, 0, 124), "day"},
      {"leap second", record(60, 59, 23, 31, 11, 124), "second"},
      {"negative second", record(-1, 0, 0, 1, 0, 124), "second"},
      {"minute 60", record(0, 60, 0, 1, 0, 124), "minute"},
      {"hour 24", record(0, 0, 24, 1, 0, 124), "hour"},
      {"month 12", record(0, 0, 0, 1, 12, 124), "month"},
      {"month -1", record(0, 0, 0, 1, -1, 124), "month"},
      {"month before hour", record(0, 0, 24, 1, 12, 124), "month"},
      {"month before year", record(0, 0, 0, 1, 12, 8100), "month"},
      {"year before day", record(0, 0, 0, 0, 0, 8100), "year"},
      {"day before hour, minute, second", record(60, 60, 24, 0, 0, 124), "day"},
      {"hour before minute and second", record(60, 60, 24, 1, 0, 124), "hour"},
      {"minute before second", record(60, 60, 23, 1, 0, 124), "minute"},
      {"year 10000", record(0, 0, 0, 1, 0, 8100), "year"},
      {"year 9999", record(59, 59, 23, 31, 11, 8099),
       "9999-12-31 23:59:59.0 +00:00:00"},
      {"year 1899", record(0, 0, 0, 1, 0, -1),
       "1899-01-01 0:00:00.0 +00:00:00"},
      {"year -9999", record(0, 0, 0, 1, 0, -11899),
       "-9999-01-01 0:00:00.0 +00:00:00"},
      {"year -10000", record(0, 0, 0, 1, 0, -11900), "year"},
      {"extreme month does not overflow", record(0, 0, 0, 1, INT_MAX, 124),
       "month"},
      {"extreme year does not overflow", record(0, 0, 0, 1, 0, INT_MAX),
       "year"},
      {"most negative year", record(0, 0, 0, 1, 0, INT_MIN), "year"},
      {"weekday, year day and DST flag ignored",
       record(5, 0, 12, 1, 2, 124, 77, -5, 1),
       "2024-03-01 12:00:05.0 +00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    // Success and failure both end up in `got`, so the one comparison after the block decides. A
    // record that converts when it should fail leaves its text there, which differs from the
    // component name expected.
    try {
      got = to_string(to_date_time(RtcTimeWrapper{c.record}));
    } catch (const Error& e) {
      // An ASSERT rather than an EXPECT, because std::get below throws when the error is of
      // another kind. It leaves the test function, so the cases after it don't run.
      ASSERT_TRUE(std::holds_alternative<TimestampConversionError>(e.kind));
      got = std::get<TimestampConversionError>(e.kind).cause.component;
      EXPECT_EQ(message(e), "error converting time from unix timestamp: " +
                                got + " was not in range");
    }
    EXPECT_EQ(got, c.expected);
  }
}

// The trip loses the offset and the fraction: 0:30 at +02:00 comes back as 0:30 at UTC, an instant
// two hours later. Year -44 goes through tm_year -1944 and back.
TEST(RtcTimeWrapperRoundTrip, WallClockComesBackAtUtcWithoutFraction) {
  const struct {
    DateTime written;
    const char* read_back;
  } cases[] = {
      {dt(2024, 1, 1, 0, 30, 0, 0, 2 * 3600), "2024-01-01 0:30:00.0 +00:00:00"},
      {dt(2024, 2, 29, 23, 59, 59, 999'999'999),
       "2024-02-29 23:59:59.0 +00:00:00"},
      {dt(2069, 12, 31, 23, 59, 59, 1, -3600),
       "2069-12-31 23:59:59.0 +00:00:00"},
      {dt(-44, 3, 15, 12, 0, 0), "-0044-03-15 12:00:00.0 +00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read_back);
    DateTime back = to_date_time(to_rtc_time(c.written));
    EXPECT_EQ(to_string(back), c.read_back);
    // Offset and nanosecond are compared as fields too, so the result doesn't rest on the text of
    // to_string alone.
    EXPECT_EQ(back.offset, UtcOffset{0});
    EXPECT_EQ(back.nanosecond, 0u);
  }
}

}  // namespace
}  // namespace velk
