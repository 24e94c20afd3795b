// SPDX-License-Identifier: Apache-2.0
#include "jumps/restore_on_error.h"

#include <fmt/format.h>

#include "error/error.h"
#include "log/log.h"
#include "log/panic.h"
#include "rtc_time/rtc_time_wrapper.h"

namespace velk {

// Sets the RTC back to the clock's time when a search ends early. arm() publishes its guard
// through a static pointer and registers a hook that reaches rtc_ and now_ through it; disarm()
// withdraws both.
void restore_or_log(const RtcAccess& rtc, Clock now) {
  auto failed = write_rtc(rtc, to_rtc_time(now()).time);
  if (failed && log::enabled(log::Level::Error, log::kTarget)) {
    log::event(log::Level::Error, log::kTarget,
               fmt::format("Could not set the RTC back to the current time: {}",
                           message(Error(RtcSetTimeError{*failed}))));
  }
}

void RestoreOnError::arm() {
  if (armed_) return;
  armed_ = true;
  armed_guard = this;
  set_panic_cleanup(&restore_before_panic);
}

void RestoreOnError::disarm() {
  if (!armed_) return;
  armed_ = false;
  // The reverse of arm()'s order, so that a registered hook has its guard to go through.
  set_panic_cleanup(nullptr);
  armed_guard = nullptr;
}

void RestoreOnError::restore_before_panic() {
  if (armed_guard) restore_or_log(armed_guard->rtc_, armed_guard->now_);
}

}  // namespace velk
