// SPDX-License-Identifier: Apache-2.0
#include "jumps/check_time.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "error/error.h"
#include "helpers/rtc_model.h"
#include "helpers/test_times.h"

namespace velk {
namespace {

using testing::dt;
using testing::dur;
using testing::secs;

// Checks that a probe writes the fields of the time to the RTC, reads them back once and reports
// the difference. Most cases go through RtcModel, whose hooks shift a reading, refuse a write or
// fail a read, and whose counters show which operations ran. Cases that need exact control of the
// fields bind their own lambdas to RtcAccess instead. The counter here is shared by the tests, so
// a test that looks at it must clear it first.
int clock_reads = 0;

DateTime counting_clock() {
  ++clock_reads;
  return dt(2025, 6, 10, 8, 15, 42);
}

TEST(CheckTime, ExactRtcGivesZeroOffset) {
  RtcModel model;
  ProbeResult r = check_time(model.access(), dt(2024, 3, 1, 12, 0, 5));
  EXPECT_EQ(to_string(r.result_date_time), "2024-03-01 12:00:05.0 +00:00:00");
  EXPECT_EQ(r.offset, secs(0));
  ASSERT_EQ(model.writes.size(), 1u);
  EXPECT_EQ(model.gets, 1);
}

struct ReadingCase {
  const char* name;
  void (*change)(rtc::RtcTime&);
  const char* offset;
};

// Each field of the reading counts; the weekday and day of the year a driver
// may fill in do not.
TEST(CheckTime, ReadingsAgainstTheFieldsWritten) {
  // Each change is applied between the write and the read. Only the first two cases leave the six
  // compared fields equal and so take the shortcut in check_time; the rest are converted and
  // subtracted.
  const ReadingCase cases[] = {
      {"as written", [](rtc::RtcTime&) {}, "0s"},
      {"weekday and day of the year",
       [](rtc::RtcTime& t) {
         // These two fields lie beyond the six leading ones that same_fields compares, so the
         // reading still counts as the time written.
         t.tm_wday = 5;
         t.tm_yday = 60;
       },
       "0s"},
      {"second", [](rtc::RtcTime& t) { t.tm_sec += 1; }, "1s"},
      {"minute", [](rtc::RtcTime& t) { t.tm_min -= 1; }, "-1m"},
      {"hour", [](rtc::RtcTime& t) { t.tm_hour += 1; }, "1h"},
      {"day", [](rtc::RtcTime& t) { t.tm_mday -= 1; }, "-1d"},
      {"month", [](rtc::RtcTime& t) { t.tm_mon += 1; }, "31d"},
      {"year", [](rtc::RtcTime& t) { t.tm_year -= 1; }, "-366d"},
  };
  for (const ReadingCase& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::RtcTime held;
    // `held` carries the written fields from one lambda to the other. The device pointer stays
    // null, which makes write_rtc and read_rtc use these functions.
    RtcAccess rtc{[&](const rtc::RtcTime& t) {
                    held = t;
                    return std::optional<Errno>{};
                  },
                  [&]() -> std::variant<rtc::RtcTime, Errno> {
                    rtc::RtcTime back = held;
                    c.change(back);
                    return back;
                  }};
    // A date on which every single-field change is still a valid time. March has 31 days, so a
    // month more is 31d; the year back to 2023-03-15 spans 29 February 2024, hence -366d.
    const DateTime written = dt(2024, 3, 15, 12, 30, 5);
    ProbeResult r = check_time(rtc, written);
    EXPECT_EQ(to_string(r.offset), c.offset);
    EXPECT_EQ(r.result_date_time - written, r.offset);
  }
}

TEST(CheckTime, OffsetIsReadBackMinusWritten) {
  RtcModel model;
  model.offset_at = [](const DateTime&) { return secs(-3600); };
  ProbeResult r = check_time(model.access(), dt(2024, 3, 1, 12, 0, 5));
  EXPECT_EQ(to_string(r.result_date_time), "2024-03-01 11:00:05.0 +00:00:00");
  EXPECT_EQ(r.offset, secs(-3600));
  EXPECT_EQ(to_string(r.offset), "-1h");
}

// The fields read back equal those written, but the nonzero nanosecond must keep check_time off
// its shortcut: 5.0 s read minus 5.7 s asked for is -700 ms.
TEST(CheckTime, FractionIsNotWrittenButCounts) {
  RtcModel model;
  ProbeResult r =
      check_time(model.access(), dt(2024, 3, 1, 12, 0, 5, 700'000'000));
  EXPECT_EQ(to_string(model.writes.at(0)), "2024-03-01 12:00:05.0 +00:00:00");
  EXPECT_EQ(to_string(r.result_date_time), "2024-03-01 12:00:05.0 +00:00:00");
  EXPECT_EQ(r.offset, dur(0, -700'000'000));
}

// 12:00:05 at +01:00 is the instant 11:00:05 UTC. The RTC gets the wall clock fields and they are
// read back as UTC, so an RTC that keeps exact time still shows +1h.
TEST(CheckTime, OffsetDateTimeWritesItsWallClock) {
  RtcModel model;
  ProbeResult r = check_time(model.access(), dt(2024, 3, 1, 12, 0, 5, 0, 3600));
  EXPECT_EQ(to_string(model.writes.at(0)), "2024-03-01 12:00:05.0 +00:00:00");
  EXPECT_EQ(to_string(r.result_date_time), "2024-03-01 12:00:05.0 +00:00:00");
  EXPECT_EQ(r.offset, secs(3600));
}

TEST(CheckTime, RefusedWriteReadsNothing) {
  RtcModel model;
  model.refuse = [](const DateTime&) { return std::optional<int>{EINVAL}; };
  try {
    check_time(model.access(), dt(2024, 3, 1, 12, 0, 5));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(message(e),
              "error setting RTC to time: EINVAL: Invalid argument");
  }
  EXPECT_EQ(model.gets, 0);
}

// The write has already taken place when the read fails, so the model still holds one write.
TEST(CheckTime, FailedReadAfterTheWrite) {
  RtcModel model;
  model.fail_get_at = 1;
  try {
    check_time(model.access(), dt(2024, 3, 1, 12, 0, 5));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(std::holds_alternative<RtcReadTimeError>(e.kind));
    EXPECT_EQ(message(e),
              "error reading time from RTC: EIO: Input/output error");
  }
  EXPECT_EQ(model.writes.size(), 1u);
}

TEST(CheckTime, ImpossibleReadingIsAConversionError) {
  RtcAccess rtc{[](const rtc::RtcTime&) { return std::optional<Errno>{}; },
                [] {
                  rtc::RtcTime t;
                  t.tm_mday = 1;
                  // Months count from 0, so 12 is one past December. Day and year are valid, which
                  // leaves the month as the field the conversion reports.
                  t.tm_mon = 12;
                  t.tm_year = 124;
                  return std::variant<rtc::RtcTime, Errno>{t};
                }};
  try {
    check_time(rtc, dt(2024, 3, 1, 12, 0, 5));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(message(e),
              "error converting time from unix timestamp: month was not in "
              "range");
  }
}

// The clock serves only the probe's log record, so with DEBUG off a probe must not call it.
TEST(CheckTime, NoClockReadWhileDebugIsOff) {
  // Logging is not installed in this test, so DEBUG is off.
  RtcModel model;
  clock_reads = 0;
  check_time(model.access(), dt(2024, 3, 1, 12, 0, 5), counting_clock);
  check_time(model.access(), dt(2024, 3, 1, 12, 0, 6), counting_clock);
  EXPECT_EQ(clock_reads, 0);
}

TEST(JumpTimeText, Table) {
  struct Case {
    DateTime t;
    const char* text;
  };
  // The fraction is cut, not rounded: 9.999999999 s stays 09. Years are padded to four digits
  // after any minus sign, and 00:30 at +02:00 is not moved to the UTC date, 2023-12-31.
  const Case cases[] = {
      {dt(2024, 3, 1, 12, 0, 5), "2024-03-01 12:00:05"},
      {dt(2024, 3, 1, 7, 4, 9, 999'999'999), "2024-03-01 07:04:09"},
      {dt(999, 1, 2, 0, 0, 0), "0999-01-02 00:00:00"},
      {dt(-44, 3, 15, 12, 0, 0), "-0044-03-15 12:00:00"},
      {dt(0, 1, 1, 0, 0, 0), "0000-01-01 00:00:00"},
      {dt(9999, 12, 31, 23, 59, 59), "9999-12-31 23:59:59"},
      // The fields as written at the date-time's own offset.
      {dt(2024, 1, 1, 0, 30, 0, 0, 7200), "2024-01-01 00:30:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(jump_time_text(c.t), c.text);
}

}  // namespace
}  // namespace velk
