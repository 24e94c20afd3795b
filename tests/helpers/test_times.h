// SPDX-License-Identifier: Apache-2.0
// Short ways of writing date-times and durations in the tests.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "time/date_time.h"
#include "time/duration.h"

namespace velk::testing {

/// A date-time from its fields; the offset in seconds east of UTC.
inline DateTime dt(int32_t year, unsigned month, unsigned day, unsigned hour,
                   unsigned minute, unsigned second, uint32_t nanosecond = 0,
                   int32_t offset_seconds = 0) {
  auto t = make_date_time(year, month, day, hour, minute, second, nanosecond,
                          UtcOffset{offset_seconds});
  if (!t) throw std::invalid_argument("no such date-time");
  return *t;
}

/// Whole seconds.
inline SignedDuration secs(int64_t s) { return SignedDuration{s, 0}; }

/// Seconds and nanoseconds of the same sign.
inline SignedDuration dur(int64_t s, int32_t ns) {
  return SignedDuration{s, ns};
}

/// `t` plus `d`, which must stay in range.
inline DateTime plus(const DateTime& t, SignedDuration d) {
  auto r = checked_add(t, d);
  if (!r) throw std::out_of_range("date-time out of range");
  return *r;
}

}  // namespace velk::testing
