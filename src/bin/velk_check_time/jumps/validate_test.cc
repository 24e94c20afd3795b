// SPDX-License-Identifier: Apache-2.0
#include "jumps/validate.h"

#include <limits>

#include <gtest/gtest.h>

#include "helpers/test_times.h"

namespace velk {
namespace {

using testing::dt;

UnsignedDuration secs(uint64_t s, uint32_t ns = 0) {
  return UnsignedDuration{s, ns};
}

// Fills in the options that every case needs with values that pass, so a case varies only the
// start, the interval or the single option it overrides afterwards.
FindRTCJumps command(DateTime start, UnsignedDuration duration) {
  FindRTCJumps c;
  c.rtc_device = "/dev/rtc0";
  c.start_time = start;
  c.check_interval_duration = duration;
  c.resolution_no_jump = secs(4);
  c.resolution_jump = secs(1);
  c.check_bucket_size = secs(1);
  c.result_bucket_size = secs(1);
  return c;
}

// Compares the whole optional, so the wording of each message is checked along with whether one is
// given.
TEST(Validate, Table) {
  struct Case {
    const char* name;
    FindRTCJumps command;
    std::optional<std::string> error;
  };
  FindRTCJumps zero_check = command(dt(2024, 1, 1, 0, 0, 0), secs(8));
  zero_check.check_bucket_size = secs(0);
  FindRTCJumps zero_result = command(dt(2024, 1, 1, 0, 0, 0), secs(8));
  zero_result.result_bucket_size = secs(0);
  // One nanosecond is the smallest bucket that is not zero, so this marks the limit just above the
  // refused value.
  FindRTCJumps tiny_buckets = command(dt(2024, 1, 1, 0, 0, 0), secs(8));
  tiny_buckets.check_bucket_size = secs(0, 1);
  tiny_buckets.result_bucket_size = secs(0, 1);
  // A bucket of 200 years moves every check time to 1970.
  FindRTCJumps coarse = command(dt(1850, 1, 1, 0, 0, 0), secs(10));
  // The product is 6,307,200,000, too large for a 32-bit int, hence the ull suffix. The start in
  // 1850 would be refused by itself, so this case passes only if the years are checked after
  // bucketing.
  coarse.check_bucket_size = secs(200ull * 365 * 86400);
  FindRTCJumps huge_resolution = command(dt(2024, 1, 1, 0, 0, 0), secs(8));
  huge_resolution.resolution_jump = secs(std::numeric_limits<uint64_t>::max());
  // One more than the largest signed 64-bit value.
  const uint64_t too_big = uint64_t{1} << 63;

  // The year cases sit on both sides of each limit: 23:59:50 plus 9 s is the last second of 2154,
  // plus 10 s is already 2155. With both ends out, 1800 and about 2199, the start is the one
  // reported. The interval of 3,660,000 days would end near the year 12044.
  const Case cases[] = {
      {"plain", command(dt(2024, 1, 1, 0, 0, 0), secs(8)), std::nullopt},
      {"zero check bucket", zero_check, "--check-bucket-size must not be zero"},
      {"zero result bucket", zero_result,
       "--result-bucket-size must not be zero"},
      {"one-nanosecond buckets", tiny_buckets, std::nullopt},
      {"first year", command(dt(1900, 1, 1, 0, 0, 0), secs(8)), std::nullopt},
      {"before 1900", command(dt(1899, 12, 31, 23, 59, 59), secs(8)),
       "year 1899 is before 1900"},
      // 00:30 at +01:00 is still 1899 in UTC, which is what the RTC gets.
      {"before 1900 in UTC",
       command(dt(1900, 1, 1, 0, 30, 0, 0, 3600), secs(1)),
       "year 1899 is before 1900"},
      {"last second", command(dt(2154, 12, 31, 23, 59, 50), secs(9)),
       std::nullopt},
      {"end in 2155", command(dt(2154, 12, 31, 23, 59, 50), secs(10)),
       "year 2155 is 2155 or later"},
      {"start in 2155", command(dt(2155, 1, 1, 0, 0, 0), secs(0)),
       "year 2155 is 2155 or later"},
      {"whole span",
       command(dt(1900, 1, 1, 0, 0, 0), secs(255ull * 366 * 86400)),
       "year 2155 is 2155 or later"},
      {"both ends out",
       command(dt(1800, 1, 1, 0, 0, 0), secs(400ull * 365 * 86400)),
       "year 1800 is before 1900"},
      {"end outside the date-time range",
       command(dt(2024, 1, 1, 0, 0, 0), secs(10'000ull * 366 * 86400)),
       "resulting value is out of range"},
      {"bucketed into range", coarse, std::nullopt},
      // Too large for a signed duration: the subcommand reports it.
      {"duration beyond the signed range",
       command(dt(2024, 1, 1, 0, 0, 0), secs(too_big)), std::nullopt},
      {"resolution beyond the signed range", huge_resolution, std::nullopt},
  };
  for (const Case& c : cases) {
    // The cases share one EXPECT_EQ, so the name in the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_rtc_jumps_usage_error(c.command), c.error);
  }
}

// A fraction in the interval can put the bucketed end one second before the start, and that must
// not count as an error. The first check does this in the last second of the allowed years, the
// second where the unbucketed end crosses 1970.
TEST(Validate, FractionEndBeforeTheStartIsChecked) {
  // 2154-12-31 23:59:59 + 0.7 s buckets to 23:59:58.7: both ends are 2154.
  EXPECT_EQ(find_rtc_jumps_usage_error(
                command(dt(2154, 12, 31, 23, 59, 59), secs(0, 700'000'000))),
            std::nullopt);
  // 1969-12-31 23:59:59 + 1.7 s is 00:00:00.7, bucketed to 1969-12-31
  // 23:59:59.7; nothing leaves the years.
  EXPECT_EQ(find_rtc_jumps_usage_error(
                command(dt(1969, 12, 31, 23, 59, 59), secs(1, 700'000'000))),
            std::nullopt);
}

}  // namespace
}  // namespace velk
