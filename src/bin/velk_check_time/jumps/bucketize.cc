// SPDX-License-Identifier: Apache-2.0
#include "jumps/bucketize.h"

#include <cmath>

#include "error/error.h"

namespace velk {
namespace {

constexpr int32_t kHalfSecondNanos = 500'000'000;
// Below 2^51 s the double computation is off by less than a quarter of a
// second, so for whole seconds it rounds to the exact remainder of the
// integers; those take a fraction of the time.
constexpr int64_t kExactWholeSeconds = int64_t{1} << 51;

// Whether the remainder of a by b is that of their whole seconds.
bool exact_in_integers(const SignedDuration& a, const SignedDuration& b) {
  return a.nanoseconds == 0 && b.nanoseconds == 0 && b.seconds != 0 &&
         a.seconds > -kExactWholeSeconds && a.seconds < kExactWholeSeconds;
}

int64_t integer_remainder(int64_t a, int64_t b) {
  // One second, the default bucket, leaves no remainder.
  return b == 1 || b == -1 ? 0 : a % b;
}

double seconds_f64(SignedDuration d) {
  return static_cast<double>(d.seconds) +
         static_cast<double>(d.nanoseconds) / 1'000'000'000.0;
}

}  // namespace

SignedDuration operator%(DurationWrapper dividend, SignedDuration divisor) {
  // A zero bucket size is refused when the command line is read; stay total
  // here rather than divide by zero.
  if (is_zero(divisor)) return SignedDuration{};
  if (exact_in_integers(dividend.value, divisor)) {
    return SignedDuration{
        integer_remainder(dividend.value.seconds, divisor.seconds), 0};
  }
  double a = seconds_f64(dividend.value);
  double b = seconds_f64(divisor);
  double q = a / b;
  double f = q - std::trunc(q);
  double x = f * b;
  SignedDuration r = duration_from_seconds_f64(x);
  int64_t seconds = r.seconds;
  int32_t nanos = r.nanoseconds < 0 ? -r.nanoseconds : r.nanoseconds;
  if (nanos > kHalfSecondNanos) seconds += is_negative(r) ? -1 : 1;
  return SignedDuration{seconds, 0};
}

SignedDuration bucketize(const SignedDuration& value,
                         const SignedDuration& bucket_size) {
  SignedDuration remainder = DurationWrapper{value} % bucket_size;
  if (is_zero(remainder)) return value;
  // The remainder has the sign of the value and is no larger than it (plus
  // less than a second), so the difference always fits.
  return checked_sub(value, remainder).value_or(value);
}

Instant bucketize(Instant value, const SignedDuration& bucket_size) {
  SignedDuration since_epoch{value.seconds, 0};
  if (value.nanosecond == 0 && exact_in_integers(since_epoch, bucket_size)) {
    return Instant{
        value.seconds - integer_remainder(value.seconds, bucket_size.seconds),
        0};
  }
  SignedDuration remainder = DurationWrapper{value - Instant{}} % bucket_size;
  // The remainder is whole seconds, so the fraction stays.
  return Instant{value.seconds - remainder.seconds, value.nanosecond};
}

DateTime bucketize(const DateTime& value, const SignedDuration& bucket_size) {
  std::optional<DateTime> result =
      date_time_at(bucketize(instant_of(value), bucket_size));
  // The result lies between the value and the epoch, so it is always in range.
  if (!result) throw Error(ComponentRange{"timestamp"});
  return *result;
}

}  // namespace velk
