// SPDX-License-Identifier: Apache-2.0
// The date-times of the jump search's check times, which it probes close
// together: a cache of the last date, so that mostly only the clock fields
// are new.
#pragma once

#include <cstdint>

#include "time/date_time.h"

namespace velk {

/// The date-time of a check time, at UTC. Check times lie between in-range
/// date-times and the epoch, so this does not fail for them; any other throws
/// Error (ComponentRange "timestamp").
DateTime check_time_at(Instant t);

/// The date-times of check times, the last midnight kept.
class CheckTimes {
 public:
  [[gnu::hot]] DateTime at(Instant t) {
    constexpr int64_t kDay = 86'400;
    // One unsigned comparison tells whether t is on the kept date.
    uint64_t second_of_day =
        static_cast<uint64_t>(t.seconds) - static_cast<uint64_t>(day_start_);
    if (second_of_day >= kDay) [[unlikely]] {
      int64_t day = t.seconds / kDay - (t.seconds % kDay < 0 ? 1 : 0);
      day_start_ = day * kDay;
      midnight_ = check_time_at(Instant{day_start_, 0});
      second_of_day = static_cast<uint64_t>(t.seconds - day_start_);
    }
    DateTime at = midnight_;
    auto seconds = static_cast<uint32_t>(second_of_day);
    uint32_t minute_of_day = seconds / 60;
    at.hour = static_cast<uint8_t>(minute_of_day / 60);
    at.minute = static_cast<uint8_t>(minute_of_day % 60);
    at.second = static_cast<uint8_t>(seconds % 60);
    at.nanosecond = t.nanosecond;
    return at;
  }

 private:
  DateTime midnight_;
  /// The instant of midnight_ in seconds. No instant of the date-time range
  /// lies within a day after INT64_MAX, so the first call finds no date.
  int64_t day_start_ = INT64_MAX;
};

}  // namespace velk
