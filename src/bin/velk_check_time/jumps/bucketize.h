// SPDX-License-Identifier: Apache-2.0
// Rounding check times and offsets into buckets of a fixed size, aligned to
// zero (durations) or the Unix epoch (date-times). Values move toward zero.
#pragma once

#include "time/date_time.h"
#include "time/duration.h"

namespace velk {

/// Carries the remainder operation of a duration by a duration.
struct DurationWrapper {
  SignedDuration value;
};

/// The remainder of truncated division, computed in double precision and
/// rounded to whole seconds (a nanosecond part of exactly half a second rounds
/// toward zero). Its sign follows the dividend. A zero divisor gives zero.
SignedDuration operator%(DurationWrapper dividend, SignedDuration divisor);

/// `value` minus its remainder by `bucket_size`; keeps the sub-second part.
SignedDuration bucketize(const SignedDuration& value,
                         const SignedDuration& bucket_size);

/// The instant bucketed as a duration since the epoch; keeps the fraction.
Instant bucketize(Instant value, const SignedDuration& bucket_size);

/// bucketize for the jump search's every split: one second, the default
/// bucket, leaves a whole second as it is.
inline Instant bucketize_check_time(Instant value,
                                    const SignedDuration& bucket_size) {
  if (value.nanosecond == 0 && bucket_size.seconds == 1 &&
      bucket_size.nanoseconds == 0) {
    return value;
  }
  return bucketize(value, bucket_size);
}

/// The instant bucketed as a duration since the epoch, always written at UTC.
DateTime bucketize(const DateTime& value, const SignedDuration& bucket_size);

}  // namespace velk
