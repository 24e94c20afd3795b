// SPDX-License-Identifier: Apache-2.0
// An RTC in memory for the tests and the benchmark of the jump finder: it
// reads back what was written plus an offset that depends on the time
// written, and can refuse or fail chosen calls.
#pragma once

#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

#include "jumps/check_time.h"
#include "rtc_time/rtc_time_wrapper.h"

namespace velk {

/// A model RTC. Its RtcAccess refers to it, so it must not move while used.
struct RtcModel {
  /// The read-back offset for a written time.
  std::function<SignedDuration(const DateTime&)> offset_at =
      [](const DateTime&) { return SignedDuration{}; };
  /// An errno for a write the device refuses, like a driver's range check.
  std::function<std::optional<int>(const DateTime&)> refuse =
      [](const DateTime&) { return std::optional<int>{}; };
  int fail_set_at = 0;  ///< the n-th set (from 1) fails with EIO; 0 never
  int fail_get_at = 0;  ///< the n-th get (from 1) fails with EIO; 0 never
  bool record = true;   ///< keep every accepted write in `writes`
  /// Called after every accepted write, with the number of sets so far.
  std::function<void(int)> after_set;

  int sets = 0;
  int gets = 0;
  std::vector<DateTime> writes;
  DateTime held;

  std::optional<Errno> set_time(const rtc::RtcTime& t) {
    ++sets;
    if (sets == fail_set_at) return Errno{EIO};
    DateTime written = to_date_time(RtcTimeWrapper{t});
    if (auto refused = refuse(written)) return Errno{*refused};
    held = written;
    if (record) writes.push_back(written);
    if (after_set) after_set(sets);
    return std::nullopt;
  }

  std::variant<rtc::RtcTime, Errno> get_time() {
    ++gets;
    if (gets == fail_get_at) return Errno{EIO};
    return to_rtc_time(*checked_add(held, offset_at(held))).time;
  }

  RtcAccess access() {
    return RtcAccess{[this](const rtc::RtcTime& t) { return set_time(t); },
                     [this] { return get_time(); }};
  }
};

}  // namespace velk
