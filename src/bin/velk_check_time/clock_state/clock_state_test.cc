// SPDX-License-Identifier: Apache-2.0
#include "clock_state/clock_state.h"

#include <climits>

#include <gtest/gtest.h>

namespace velk {
namespace {

struct timex record(long maxerror, long esterror, long offset, long freq,
                    int status) {
  struct timex tx {};
  tx.maxerror = maxerror;
  tx.esterror = esterror;
  tx.offset = offset;
  tx.freq = freq;
  tx.status = status;
  return tx;
}

struct StateCase {
  const char* name;
  struct timex tx;
  ClockState state;
};

const StateCase kCases[] = {
    {"microseconds",
     record(16'000'000, 1'500'001, -250'000, 809'041, STA_PLL),
     {{16, 0}, {1, 500'001'000}, {0, -250'000'000}, 809'041, STA_PLL}},
    // With STA_NANO the offset is in nanoseconds; the error bounds are not.
    {"nanoseconds",
     record(12'345, 0, -1'234'567'891, -32'768, STA_PLL | STA_NANO),
     {{0, 12'345'000},
      {0, 0},
      {-1, -234'567'891},
      -32'768,
      STA_PLL | STA_NANO}},
    {"largest values",
     record(LONG_MAX, LONG_MIN, LONG_MIN, LONG_MAX, STA_UNSYNC),
     {{9'223'372'036'854, 775'807'000},
      {-9'223'372'036'854, -775'808'000},
      {-9'223'372'036'854, -775'808'000},
      LONG_MAX,
      STA_UNSYNC}},
};

TEST(ClockState, FromTheKernelRecord) {
  for (const StateCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clock_state_of(c.tx), c.state);
  }
}

}  // namespace
}  // namespace velk
