#include "jumps/bucketize.h"

#include <cmath>

#include "error/error.h"

namespace velk {
namespace {

constexpr int32_t kHalfSecondNanos = 500'000'000;

double seconds_f64(SignedDuration d) {
  return static_cast<double>(d.seconds) +
         static_cast<double>(d.nanoseconds) / 1'000'000'000.0;
}

}  // namespace

SignedDuration operator%(DurationWrapper dividend, SignedDuration divisor) {
  // A zero bucket size is refused when the command line is read; stay total
  // here rather than divide by zero.
  if (is_zero(divisor)) return SignedDuration{};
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
  // The remainder has the sign of the value and is no larger than it (plus
  // less than a second), so the difference always fits.
  return checked_sub(value, remainder).value_or(value);
}

DateTime bucketize(const DateTime& value, const SignedDuration& bucket_size) {
  SignedDuration since_epoch = value - kUnixEpoch;
  std::optional<DateTime> result =
      checked_add(kUnixEpoch, bucketize(since_epoch, bucket_size));
  // The result lies between the value and the epoch, so it is always in range.
  if (!result) throw Error(ComponentRange{"timestamp"});
  return *result;
}

}  // namespace velk
