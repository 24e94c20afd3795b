// SPDX-License-Identifier: Apache-2.0
#include "clock_state/clock_state.h"

#include <climits>

#include <gtest/gtest.h>

#include "error/error_of.h"

namespace velk {
namespace {

// Checks how a timex record becomes a ClockState, which records count as written by a kernel, and
// one live reading. Two tables drive the first two parts: record() fills the five fields that the
// conversion reads, and answer() adds the tick and the tolerance that the plausibility rule looks
// at. Those records are built in memory, so their results don't depend on the machine's clock; the
// last test calls adjtimex itself.
struct timex record(long maxerror, long esterror, long offset, long freq,
                    int status) {
  // Zeroes the fields not set below, tick and tolerance among them; the "untouched" row relies on
  // that.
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

// Durations are {seconds, nanoseconds}, and both parts carry the sign, since division truncates
// toward zero: -1'234'567'891 ns is {-1, -234'567'891}. The last row overflows if microseconds are
// scaled before they are split.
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

// ---- plausible_clock_state ---------------------------------------------------

struct timex answer(long tick, long tolerance) {
  struct timex tx = record(12'345, 1'000, -12, 809'042, STA_PLL);
  tx.tick = tick;
  tx.tolerance = tolerance;
  return tx;
}

struct PlausibleCase {
  const char* name;
  struct timex tx;
  long user_hz;
  const char* error;  ///< "" for a record a kernel writes
};

// 500 * 65'536, the same value as kKernelTolerance, which is local to clock_state.cc.
constexpr long kTolerance = 32'768'000;
constexpr const char* kPrefix = "error reading the kernel's clock state: ";

// The tick limits are inclusive and come from integer division: 9'000 to 11'000 for a USER_HZ of
// 100, 878 to 1'074 for 1024, so 977 passes there and 10'000 does not. The -1 is what sysconf
// returns on failure; it is refused before anything is divided by it.
const PlausibleCase kPlausible[] = {
    {"the usual kernel", answer(10'000, kTolerance), 100, ""},
    {"the tick at its lower limit", answer(9'000, kTolerance), 100, ""},
    {"the tick at its upper limit", answer(11'000, kTolerance), 100, ""},
    {"another USER_HZ", answer(977, kTolerance), 1024, ""},
    // A record the call left as the caller's zeros.
    {"untouched", record(0, 0, 0, 0, 0), 100,
     "adjtimex's answer is not plausible (tick 0, tolerance 0)"},
    {"no tick", answer(0, kTolerance), 100,
     "adjtimex's answer is not plausible (tick 0, tolerance 32768000)"},
    {"no tolerance", answer(10'000, 0), 100,
     "adjtimex's answer is not plausible (tick 10000, tolerance 0)"},
    {"the tick just below", answer(8'999, kTolerance), 100,
     "adjtimex's answer is not plausible (tick 8999, tolerance 32768000)"},
    {"the tick just above", answer(11'001, kTolerance), 100,
     "adjtimex's answer is not plausible (tick 11001, tolerance 32768000)"},
    {"a tick for another USER_HZ", answer(10'000, kTolerance), 1024,
     "adjtimex's answer is not plausible (tick 10000, tolerance 32768000)"},
    {"another tolerance", answer(10'000, kTolerance + 1), 100,
     "adjtimex's answer is not plausible (tick 10000, tolerance 32768001)"},
    {"no USER_HZ", answer(10'000, kTolerance), -1,
     "adjtimex's answer is not plausible (tick 10000, tolerance 32768000)"},
};

TEST(ClockState, OnlyARecordAKernelWrites) {
  for (const PlausibleCase& c : kPlausible) {
    SCOPED_TRACE(c.name);
    const std::string expected =
        *c.error == '\0' ? "" : std::string(kPrefix) + c.error;
    EXPECT_EQ(error_of([&] { plausible_clock_state(c.tx, c.user_hz); }),
              expected);
    // Only a plausible record returns a state; for the others this second call would throw out of
    // the test.
    if (*c.error == '\0') {
      EXPECT_EQ(plausible_clock_state(c.tx, c.user_hz), clock_state_of(c.tx));
    }
  }
}

bool same_state(const struct timex& a, const struct timex& b) {
  return a.maxerror == b.maxerror && a.esterror == b.esterror &&
         a.offset == b.offset && a.freq == b.freq && a.status == b.status;
}

// The kernel this runs on answers as the rule says: the state is the one of
// the record that adjtimex writes, within the bounds the kernel keeps (error
// bounds from 0 to NTP_PHASE_LIMIT, 16 s; the offset within MAXPHASE, 0.5 s;
// the frequency within 500 ppm; no status bit past STA_CLK). The error bound
// grows every second and a time daemon may set the clock at any moment, so
// the state is compared with the record only when a reading just before and
// one just after agree.
TEST(ClockState, TheRunningKernelIsPlausible) {
  auto raw = [] {
    struct timex tx {};
    EXPECT_NE(::adjtimex(&tx), -1);
    return tx;
  };
  bool compared = false;
  for (int attempt = 0; attempt < 100 && !compared; ++attempt) {
    const struct timex before = raw();
    ClockState state;
    ASSERT_EQ(error_of([&] { state = read_clock_state(); }), "");
    if (!same_state(before, raw())) continue;
    compared = true;
    EXPECT_EQ(state, clock_state_of(before));
    EXPECT_GE(state.maxerror, SignedDuration{});
    EXPECT_LE(state.maxerror, (SignedDuration{16, 0}));
    EXPECT_GE(state.esterror, SignedDuration{});
    EXPECT_LE(state.esterror, (SignedDuration{16, 0}));
    EXPECT_GE(state.offset, (SignedDuration{0, -500'000'000}));
    EXPECT_LE(state.offset, (SignedDuration{0, 500'000'000}));
    EXPECT_LE(state.frequency, 500 << 16);
    EXPECT_GE(state.frequency, -(500 << 16));
    EXPECT_EQ(state.status & ~0xffff, 0);
  }
  EXPECT_TRUE(compared) << "the kernel's clock state changed at every reading";
}

}  // namespace
}  // namespace velk
