// SPDX-License-Identifier: Apache-2.0
// The jump search's promise about the RTC: once a probe has changed it, the
// search does not end, by an Error, a panic or a signal, without setting it
// back to the current time. Held to it by the tests of search_test.cc after
// "Ending early" and by SearchPanic.TheRtcIsSetBackToNowBeforeThePanicReport.
#pragma once

#include <exception>

#include "jumps/check_time.h"

namespace velk {

/// Sets the RTC back to the current time where the search ends early; a
/// failure cannot replace the reason for ending, so it is only logged at
/// ERROR.
void restore_or_log(const RtcAccess& rtc, Clock now);

/// While armed, an exception leaving the search, or a panic, sets the RTC
/// back to the current time on its way out.
class RestoreOnError {
 public:
  RestoreOnError(const RtcAccess& rtc, Clock now) : rtc_(rtc), now_(now) {}
  ~RestoreOnError() {
    bool restore = armed_ && std::uncaught_exceptions() > uncaught_;
    disarm();
    if (restore) restore_or_log(rtc_, now_);
  }
  RestoreOnError(const RestoreOnError&) = delete;
  RestoreOnError& operator=(const RestoreOnError&) = delete;

  /// At the first write the RTC accepts.
  void arm();
  /// Before a restore of its own, so that a panic in it is not restored again.
  void disarm();
  bool armed() const { return armed_; }

 private:
  /// The armed guard, through which a panic sets the RTC back before it is
  /// reported.
  static inline RestoreOnError* armed_guard = nullptr;
  static void restore_before_panic();

  const RtcAccess& rtc_;
  Clock now_;
  bool armed_ = false;
  int uncaught_ = std::uncaught_exceptions();
};

}  // namespace velk
