// SPDX-License-Identifier: Apache-2.0
// The kernel's clock discipline as adjtimex reports it: the error bounds that
// the time daemon keeps, the offset still to be slewed, the frequency
// correction and the status bits.
#pragma once

#include <sys/timex.h>

#include <cstdint>

#include "time/duration.h"

namespace velk {

/// One reading of the kernel's clock state.
struct ClockState {
  SignedDuration maxerror;  ///< the kernel counts it in microseconds
  SignedDuration esterror;  ///< microseconds too
  SignedDuration offset;    ///< nanoseconds with STA_NANO, else microseconds
  int64_t frequency = 0;    ///< ppm with a 16-bit fraction
  int status = 0;           ///< the STA_* bits

  friend bool operator==(const ClockState&, const ClockState&) = default;
};

/// The state in a record that adjtimex filled.
ClockState clock_state_of(const struct timex& tx);

/// The state in a record that adjtimex answered with, once the record is one
/// a kernel writes; `user_hz` is the kernel's USER_HZ. Throws Error
/// (ClockStateError) for a record that no kernel writes.
ClockState plausible_clock_state(const struct timex& tx, long user_hz);

/// Reads the state once with adjtimex, modes 0: it changes nothing and needs
/// no privilege. Throws Error (ClockStateError) when the call fails.
ClockState read_clock_state();

}  // namespace velk
