// SPDX-License-Identifier: Apache-2.0
#include "clock_state/clock_state.h"

#include "error/error.h"

namespace velk {
namespace {

// Split before scaling, so that no value of a long overflows.
SignedDuration from_units(int64_t value, int64_t units_per_second,
                          int64_t nanos_per_unit) {
  return *make_duration(value / units_per_second,
                        value % units_per_second * nanos_per_unit);
}

SignedDuration from_micros(int64_t us) {
  return from_units(us, 1'000'000, 1000);
}

}  // namespace

ClockState clock_state_of(const struct timex& tx) {
  const bool nano = (tx.status & STA_NANO) != 0;
  return ClockState{
      from_micros(tx.maxerror),
      from_micros(tx.esterror),
      nano ? from_units(tx.offset, kNanosPerSecond, 1) : from_micros(tx.offset),
      tx.freq,
      tx.status,
  };
}

ClockState read_clock_state() {
  struct timex tx {};
  tx.modes = 0;
  if (::adjtimex(&tx) == -1) throw Error(ClockStateError{last_os_error()});
  return clock_state_of(tx);
}

}  // namespace velk
