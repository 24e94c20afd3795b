// SPDX-License-Identifier: Apache-2.0
#include "jumps/bucketize.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "helpers/test_times.h"

namespace velk {
namespace {

using testing::dt;
using testing::dur;
using testing::secs;

// Checks how durations and date-times are rounded into buckets, with tables of worked cases and
// with sweeps over many values. The duration table tests the remainder and the bucketed value side
// by side, the second being the value minus the first. Whole seconds take an integer shortcut in
// the operator, so a separate copy of the double-precision steps serves as the yardstick for it.
// The date-time table runs the same arithmetic on the time since the epoch and expects each result
// at UTC.
struct DurationCase {
  SignedDuration value;
  SignedDuration bucket;
  SignedDuration remainder;
  SignedDuration bucketed;
};

TEST(Bucketize, DurationsTable) {
  // An example with a fraction: 7.6 s by 5 s gives the quotient 1.52, whose fraction 0.52 times 5
  // is 2.6. That is past the half and rounds to 3, leaving 4.6 s.
  const DurationCase cases[] = {
      {secs(7), secs(5), secs(2), secs(5)},
      {secs(-7), secs(5), secs(-2), secs(-5)},
      {secs(3), secs(5), secs(3), secs(0)},
      {secs(-3), secs(5), secs(-3), secs(0)},
      {secs(4), secs(5), secs(4), secs(0)},
      {secs(-4), secs(5), secs(-4), secs(0)},
      {secs(5), secs(5), secs(0), secs(5)},
      {secs(-5), secs(5), secs(0), secs(-5)},
      {secs(19), secs(10), secs(9), secs(10)},
      {secs(0), secs(5), secs(0), secs(0)},
      {secs(-3600), secs(10), secs(0), secs(-3600)},
      // The sign of the bucket size does not matter.
      {secs(7), secs(-5), secs(2), secs(5)},
      {secs(-7), secs(-5), secs(-2), secs(-5)},
      // Remainders are rounded to whole seconds, half a second toward zero.
      {dur(1, 300'000'000), secs(1), secs(0), dur(1, 300'000'000)},
      {dur(1, 500'000'000), secs(1), secs(0), dur(1, 500'000'000)},
      {dur(1, 500'000'001), secs(1), secs(1), dur(0, 500'000'001)},
      {dur(1, 700'000'000), secs(1), secs(1), dur(0, 700'000'000)},
      {dur(-1, -700'000'000), secs(1), secs(-1), dur(0, -700'000'000)},
      {dur(0, 700'000'000), secs(1), secs(1), dur(0, -300'000'000)},
      {dur(0, -700'000'000), secs(1), secs(-1), dur(0, 300'000'000)},
      {dur(7, 600'000'000), secs(5), secs(3), dur(4, 600'000'000)},
      // A bucket of half a second or less never leaves a remainder.
      {dur(7, 900'000'000), dur(0, 500'000'000), secs(0), dur(7, 900'000'000)},
      {secs(7), dur(0, 300'000'000), secs(0), secs(7)},
      {secs(-7), dur(0, 1), secs(0), secs(-7)},
      // The zero duration for every bucket size.
      {secs(0), dur(0, 1), secs(0), secs(0)},
      {secs(0), secs(86400), secs(0), secs(0)},
  };
  for (const DurationCase& c : cases) {
    SCOPED_TRACE(to_string(c.value) + " by " + to_string(c.bucket));
    SignedDuration r = DurationWrapper{c.value} % c.bucket;
    EXPECT_EQ(r, c.remainder) << to_string(r);
    SignedDuration b = bucketize(c.value, c.bucket);
    EXPECT_EQ(b, c.bucketed) << to_string(b);
  }
}

TEST(Bucketize, RemainderHasNoNanoseconds) {
  // The quotient is about 4.938, and its fraction times 2.5 about 2.346. The part after the point
  // is below one half and is dropped.
  SignedDuration r =
      DurationWrapper{dur(12, 345'678'901)} % dur(2, 500'000'000);
  EXPECT_EQ(r, secs(2));  // 12.3456789 mod 2.5 = 2.3456789
  EXPECT_EQ(r.nanoseconds, 0);
}

// The remainder as the double-precision steps compute it, for comparison.
SignedDuration double_remainder(SignedDuration a, SignedDuration b) {
  // Goes through doubles even for whole seconds, where the operator under test would use integers;
  // otherwise the comparison would prove nothing.
  double q = as_seconds_f64(a) / as_seconds_f64(b);
  SignedDuration x =
      duration_from_seconds_f64((q - std::trunc(q)) * as_seconds_f64(b));
  int64_t seconds = x.seconds;
  // The strict comparison sends exactly half a second toward zero.
  if (std::abs(x.nanoseconds) > 500'000'000) seconds += is_negative(x) ? -1 : 1;
  return secs(seconds);
}

TEST(Bucketize, WholeSecondsGiveTheDoubleRemainder) {
  // The fixed seed lets a failing round be repeated with the same build.
  std::mt19937_64 random(4711);
  // All of these lie below 2^51, the bound under which the operator works in integers.
  const int64_t limits[] = {100, 100'000, int64_t{1} << 38, int64_t{1} << 50};
  for (int i = 0; i < 20'000; ++i) {
    int64_t limit = limits[i % 4];
    // Shifts the draw from 0 up to 2 * limit - 1 into the range -limit to limit - 1, so both signs
    // occur.
    auto value = static_cast<int64_t>(random() % (2 * limit)) - limit;
    // Adding 1 keeps the bucket from being zero, which would divide by zero in double_remainder.
    auto bucket = static_cast<int64_t>(random() % limits[random() % 4]) + 1;
    // Because `i` also picks the limit, negative buckets meet the value limits 100,000 and 2^50.
    if (i % 2 == 1) bucket = -bucket;
    SCOPED_TRACE(std::to_string(value) + " by " + std::to_string(bucket));
    EXPECT_EQ(DurationWrapper{secs(value)} % secs(bucket),
              double_remainder(secs(value), secs(bucket)));
  }
  // At the largest whole seconds the double steps round, and still apply.
  const int64_t top = std::numeric_limits<int64_t>::max();
  // 2^63 - 1 lies beyond the integer bound, so the operator itself takes the double-precision path
  // here.
  EXPECT_EQ(DurationWrapper{secs(top)} % secs(3),
            double_remainder(secs(top), secs(3)));
}

TEST(Bucketize, ZeroBucketSizeLeavesTheValue) {
  // A zero divisor returns before any division, and bucketize hands back the value when the
  // remainder is zero.
  EXPECT_EQ(DurationWrapper{secs(7)} % secs(0), secs(0));
  EXPECT_EQ(bucketize(secs(7), secs(0)), secs(7));
}

struct DateTimeCase {
  DateTime value;
  SignedDuration bucket;
  DateTime bucketed;
};

TEST(Bucketize, DateTimesTable) {
  // The offset counts for nothing but the instant: 18:04:56 at +05:30 is 12:34:56 UTC, so an
  // hour's bucket gives 12:00:00. Before 1970, rounding toward the epoch means moving later:
  // 23:59:53 on 1969-12-31 is -7 s, which becomes -5 s, or 23:59:55.
  const DateTimeCase cases[] = {
      {dt(2024, 3, 1, 12, 0, 7), secs(5), dt(2024, 3, 1, 12, 0, 5)},
      {dt(2024, 3, 1, 12, 34, 56), secs(3600), dt(2024, 3, 1, 12, 0, 0)},
      {dt(2024, 3, 1, 18, 4, 56, 0, 5 * 3600 + 1800), secs(3600),
       dt(2024, 3, 1, 12, 0, 0)},
      {dt(1969, 12, 31, 23, 59, 53), secs(5), dt(1969, 12, 31, 23, 59, 55)},
      {dt(2024, 3, 1, 12, 0, 1, 300'000'000), secs(1),
       dt(2024, 3, 1, 12, 0, 1, 300'000'000)},
      {dt(2024, 3, 1, 12, 0, 1, 500'000'000), secs(1),
       dt(2024, 3, 1, 12, 0, 1, 500'000'000)},
      {dt(2024, 3, 1, 12, 0, 1, 700'000'000), secs(1),
       dt(2024, 3, 1, 12, 0, 0, 700'000'000)},
      // In double precision 1,709,294,401.500000001 s is 1,709,294,401.5 s:
      // the remainder is half a second and rounds toward zero.
      {dt(2024, 3, 1, 12, 0, 1, 500'000'001), secs(1),
       dt(2024, 3, 1, 12, 0, 1, 500'000'001)},
      // Multiples and the epoch stay where they are.
      {dt(2024, 3, 1, 12, 0, 5), secs(5), dt(2024, 3, 1, 12, 0, 5)},
      {dt(1970, 1, 1, 0, 0, 0), secs(7), dt(1970, 1, 1, 0, 0, 0)},
      {dt(1970, 1, 1, 0, 0, 0), dur(0, 1), dt(1970, 1, 1, 0, 0, 0)},
      // Whole seconds stay exact at the ends of the range.
      {dt(9999, 12, 31, 23, 59, 59), secs(1), dt(9999, 12, 31, 23, 59, 59)},
      {dt(9999, 12, 31, 23, 59, 59), secs(60), dt(9999, 12, 31, 23, 59, 0)},
      {dt(-9999, 1, 1, 0, 0, 1), secs(1), dt(-9999, 1, 1, 0, 0, 1)},
      {dt(-9999, 1, 1, 0, 0, 1), secs(60), dt(-9999, 1, 1, 0, 1, 0)},
      {dt(1900, 1, 1, 0, 0, 0), secs(1), dt(1900, 1, 1, 0, 0, 0)},
      {dt(2154, 12, 31, 23, 59, 59), secs(10), dt(2154, 12, 31, 23, 59, 50)},
  };
  for (const DateTimeCase& c : cases) {
    SCOPED_TRACE(to_string(c.value) + " by " + to_string(c.bucket));
    DateTime b = bucketize(c.value, c.bucket);
    // Comparing texts also compares the offset, so the right instant written at another offset
    // would fail.
    EXPECT_EQ(to_string(b), to_string(c.bucketed));
    EXPECT_EQ(b.offset.total_seconds, 0);
  }
}

TEST(Bucketize, OffsetDateTimeComesBackAtUtc) {
  DateTime local = dt(2024, 1, 1, 0, 30, 0, 0, 2 * 3600);
  // A one-second bucket leaves this whole second alone, so only the change to UTC shows, here with
  // a new day and year.
  DateTime b = bucketize(local, secs(1));
  EXPECT_EQ(to_string(b), "2023-12-31 22:30:00.0 +00:00:00");
}

TEST(Bucketize, NeverMovesAwayFromTheEpoch) {
  for (int64_t s = -40; s <= 40; ++s) {
    for (int64_t b : {1, 2, 3, 5, 7, 10}) {
      SignedDuration value = secs(s);
      SignedDuration r = bucketize(value, secs(b));
      // For 0 the two bounds together force the result to be exactly 0.
      if (s >= 0) {
        EXPECT_LE(r, value);
        EXPECT_GE(r, secs(0));
      } else {
        EXPECT_GE(r, value);
        EXPECT_LE(r, secs(0));
      }
      // Holds for negative results too, since % gives 0 for a multiple of either sign.
      EXPECT_EQ(r.seconds % b, 0) << s << " by " << b;
    }
  }
}

}  // namespace
}  // namespace velk
