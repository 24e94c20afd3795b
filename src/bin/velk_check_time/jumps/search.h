// SPDX-License-Identifier: Apache-2.0
// The jump search: sample an interval of RTC times and split it until every
// change of the read-back offset is bracketed by samples close together.
#pragma once

#include <functional>

#include "jumps/check_time.h"
#include "jumps/results.h"
#include "time/date_time.h"
#include "time/duration.h"

namespace velk {

/// What the search is asked to do, durations already signed.
struct SearchParams {
  DateTime start_time;
  SignedDuration check_interval_duration;
  SignedDuration resolution_no_jump;
  SignedDuration resolution_jump;
  SignedDuration check_bucket_size;
};

/// The samples, and the signal that cut the search short (0 if none).
struct SearchOutcome {
  Results results;
  int signal = 0;
};

/// Polled between probes: 0, or the number of a signal asking to stop.
using PendingSignal = std::function<int()>;

/// Probes the interval from `start_time` on, earliest unfinished interval
/// first, and sets the RTC to the current time at the end. Once the RTC has
/// been changed, an Error thrown on the way, a panic or a pending signal
/// first sets it back to the current time (a failure of that is logged at
/// ERROR; the Error or panic stands). A stopped search returns the signal and
/// its partial results. Throws Error from the probes and from the final set.
SearchOutcome search_jumps(const RtcAccess& rtc, const SearchParams& params,
                           const PendingSignal& pending_signal = {},
                           Clock now = now_utc);

/// Writes the current time into the RTC. Throws Error (RtcSetTimeError).
void set_rtc_to_now(const RtcAccess& rtc, Clock now = now_utc);

}  // namespace velk
