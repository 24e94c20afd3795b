// SPDX-License-Identifier: Apache-2.0
#include "jumps/validate.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "jumps/bit_pattern.h"
#include "jumps/bucketize.h"

namespace velk {
namespace {

bool is_zero(const UnsignedDuration& d) {
  return d.seconds == 0 && d.nanoseconds == 0;
}

// The largest seconds count that fits is 2^63 - 1. Testing before the cast keeps a larger value
// from turning into a negative duration.
std::optional<SignedDuration> signed_if_fits(const UnsignedDuration& d) {
  if (d.seconds > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::nullopt;
  }
  return make_duration(static_cast<int64_t>(d.seconds), d.nanoseconds);
}

}  // namespace

std::optional<std::string> find_rtc_jumps_usage_error(
    const FindRTCJumps& command) {
  // Both zero checks run before the durations are converted, so bucketize below never gets a zero
  // bucket.
  if (is_zero(command.check_bucket_size)) {
    return "--check-bucket-size must not be zero";
  }
  if (is_zero(command.result_bucket_size)) {
    return "--result-bucket-size must not be zero";
  }
  std::optional<SignedDuration> duration =
      signed_if_fits(command.check_interval_duration);
  std::optional<SignedDuration> bucket =
      signed_if_fits(command.check_bucket_size);
  if (!duration || !bucket) return std::nullopt;

  // Fails when start plus duration cannot be held as a DateTime, before anything is bucketed.
  std::optional<DateTime> end = checked_add(command.start_time, *duration);
  if (!end) return "resulting value is out of range";

  // Every check time of the search lies between the bucketed start and the
  // bucketed end: splits stay inside their interval.
  DateTime first = bucketize(command.start_time, *bucket);
  DateTime last = bucketize(*end, *bucket);
  // The earlier time is tested first, so an interval from 1800 to 2199 reports 1800. Bucketing can
  // put the end before the start, hence min and max.
  if (auto error = bit_pattern_year_error(std::min(first, last).year)) {
    return error;
  }
  return bit_pattern_year_error(std::max(first, last).year);
}

}  // namespace velk
