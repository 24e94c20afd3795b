// SPDX-License-Identifier: Apache-2.0
#include "clock_state/clock_state.h"

#include <unistd.h>

#include <fmt/format.h>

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

// The kernel's frequency tolerance, MAXFREQ_SCALED / PPM_SCALE: 500 ppm with
// a 16-bit fraction.
constexpr long kKernelTolerance = 500L << 16;

// Whatever the modes, the kernel's adjtimex writes the whole record on
// success; two of its fields are fixed by the kernel alone and say whether
// it did. `tolerance` is always the constant above, and `tick` is the tick
// length in microseconds, which ADJ_TICK keeps within 900000 / USER_HZ to
// 1100000 / USER_HZ. A sandbox that answers the call with success without
// writing leaves the caller's zeros, which would read as a perfectly
// synchronised clock.
bool written_by_a_kernel(const struct timex& tx, long user_hz) {
  return user_hz > 0 && tx.tolerance == kKernelTolerance &&
         tx.tick >= 900'000 / user_hz && tx.tick <= 1'100'000 / user_hz;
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

ClockState plausible_clock_state(const struct timex& tx, long user_hz) {
  if (!written_by_a_kernel(tx, user_hz)) {
    throw Error(ClockStateError{IoError{
        0, fmt::format("adjtimex's answer is not plausible (tick {}, "
                       "tolerance {})",
                       tx.tick, tx.tolerance)}});
  }
  return clock_state_of(tx);
}

ClockState read_clock_state() {
  struct timex tx {};
  tx.modes = 0;
  if (::adjtimex(&tx) == -1) throw Error(ClockStateError{last_os_error()});
  return plausible_clock_state(tx, ::sysconf(_SC_CLK_TCK));
}

}  // namespace velk
