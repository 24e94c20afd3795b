// SPDX-License-Identifier: Apache-2.0
#include "checks/sync_status.h"

#include <sys/timex.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helpers/child_output.h"

namespace velk {
namespace {

using ::testing::ElementsAreArray;

// Checks the sync-status report from its parts up to the whole output: the frequency text, the
// names of the status bits, the rating, and the report with and without performance data. The
// cases sit in tables of clock states, mostly variations of kSynced, with the expected text beside
// them. Whole reports run in a child process, since WARNING and CRITICAL end the process, and the
// child's exit status and lines are compared.
SignedDuration micros(int64_t us) {
  return {us / 1'000'000, static_cast<int32_t>(us % 1'000'000 * 1000)};
}

// Warning at 100ms and critical at 1s.
const Thresholds kDefaults{micros(100'000), micros(1'000'000)};

// ---- frequency_text ---------------------------------------------------------

struct FrequencyCase {
  int64_t scaled_ppm;
  const char* text;
};

// The input is ppm times 65536, so 809042 is 12.345 and 4096 is 0.0625. The sign is that of the
// input even when the digits round to zero: -1 gives "-0.000". INT64_MIN has no positive
// counterpart in int64_t, so the digits cannot come from simply negating it.
const FrequencyCase kFrequencies[] = {
    {0, "+0.000"},
    {65536, "+1.000"},
    {809042, "+12.345"},
    {-32768, "-0.500"},
    {-1, "-0.000"},
    {1, "+0.000"},
    // 0.0625 and 0.1875: ties go to the even thousandth.
    {4096, "+0.062"},
    {12288, "+0.188"},
    {-4096, "-0.062"},
    // Rounding up carries into the whole ppm.
    {65535, "+1.000"},
    {-131071, "-2.000"},
    // The kernel's limits, and the most negative value of the field.
    {32768000, "+500.000"},
    {-32768000, "-500.000"},
    {INT64_MIN, "-140737488355328.000"}};

TEST(FrequencyText, ThreeDecimalsAndASign) {
  for (const FrequencyCase& c : kFrequencies) {
    SCOPED_TRACE(c.scaled_ppm);
    EXPECT_EQ(frequency_text(c.scaled_ppm), c.text);
  }
}

// ---- status_bits_text -------------------------------------------------------

TEST(StatusBitsText, NamesInBitOrder) {
  EXPECT_EQ(status_bits_text(0), "none");
  EXPECT_EQ(status_bits_text(STA_UNSYNC), "UNSYNC");
  // The bits are combined out of order on purpose; the names must still come out from the lowest
  // bit to the highest.
  EXPECT_EQ(status_bits_text(STA_NANO | STA_UNSYNC | STA_PLL),
            "PLL UNSYNC NANO");
  // All sixteen defined bits at once, which fixes the order of the whole list.
  EXPECT_EQ(status_bits_text(0xffff),
            "PLL PPSFREQ PPSTIME FLL INS DEL UNSYNC FREQHOLD PPSSIGNAL "
            "PPSJITTER PPSWANDER PPSERROR CLOCKERR NANO MODE CLK");
  // Each name is its bit's.
  const int bits[] = {STA_PLL,       STA_PPSFREQ,   STA_PPSTIME,   STA_FLL,
                      STA_INS,       STA_DEL,       STA_UNSYNC,    STA_FREQHOLD,
                      STA_PPSSIGNAL, STA_PPSJITTER, STA_PPSWANDER, STA_PPSERROR,
                      STA_CLOCKERR,  STA_NANO,      STA_MODE,      STA_CLK};
  const char* names[] = {"PLL",       "PPSFREQ",   "PPSTIME",   "FLL",
                         "INS",       "DEL",       "UNSYNC",    "FREQHOLD",
                         "PPSSIGNAL", "PPSJITTER", "PPSWANDER", "PPSERROR",
                         "CLOCKERR",  "NANO",      "MODE",      "CLK"};
  // One bit at a time, so two swapped names cannot hide in the combined text. The bound is the
  // length of both arrays, which have to stay in step.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(status_bits_text(bits[i]), names[i]);
  // Bits the kernel does not define are left out.
  EXPECT_EQ(status_bits_text(0x10000 | STA_DEL), "DEL");
  // With nothing but an undefined bit the list is empty, and that reads "none", just like zero.
  EXPECT_EQ(status_bits_text(0x10000), "none");
}

// ---- the report -------------------------------------------------------------

struct ReportCase {
  const char* name;
  ClockState state;
  Thresholds thresholds;
  // The exit status expected of the child: 0 when the report returns, 1 for WARNING, 2 for
  // CRITICAL.
  int status;
  std::vector<std::string> lines;
};

// In order: maximum error, estimated error, offset, scaled frequency, status bits. Division
// truncates towards zero, so micros(-12) is 0s and -12'000 ns. Objects in one file are initialised
// from top to bottom, so this and kDefaults must stay above the tables that copy them.
const ClockState kSynced{micros(12'345), micros(1'000), micros(-12), 809042,
                         STA_PLL};

// Changes the maximum error alone, so the other detail lines of kSynced still hold.
ClockState with_maxerror(int64_t us) {
  ClockState state = kSynced;
  state.maxerror = micros(us);
  return state;
}

// The lines below the status line of kSynced with this maximum error.
std::vector<std::string> synced_details(const char* maxerror) {
  // The empty strings at both ends are the empty lines that enclose the details in the output.
  return {"",
          std::string("Maximum error  : ") + maxerror,
          "Estimated error: 1ms",
          "Kernel offset  : -12µs",
          "Frequency      : +12.345 ppm",
          "Status         : PLL",
          ""};
}

std::vector<std::string> report(std::string status_line,
                                std::vector<std::string> details) {
  details.insert(details.begin(), std::move(status_line));
  return details;
}

// The 20s and 30s thresholds separate the two rules: 16s is below both and would be OK by them,
// yet it is CRITICAL, while one microsecond less is rated normally. In the last case -1s and
// -234'567'891 ns print with a single sign in front, "-1s234ms567µs891ns".
const ReportCase kReports[] = {
    {"ok", kSynced, kDefaults, 0,
     report("OK: Maximum error of the system clock is less than 100ms",
            synced_details("12ms345µs"))},
    // Both tests are strict.
    {"ok at the warning threshold", with_maxerror(100'000), kDefaults, 0,
     report("OK: Maximum error of the system clock is less than 100ms",
            synced_details("100ms"))},
    {"warning", with_maxerror(100'001), kDefaults, 1,
     report("WARNING: Maximum error of the system clock is more than 100ms",
            synced_details("100ms1µs"))},
    {"warning at the critical threshold", with_maxerror(1'000'000), kDefaults,
     1,
     report("WARNING: Maximum error of the system clock is more than 100ms",
            synced_details("1s"))},
    {"critical", with_maxerror(1'000'001), kDefaults, 2,
     report("CRITICAL: Maximum error of the system clock is more than 1s",
            synced_details("1s1µs"))},
    // Not synchronised from 16 s on, whatever the thresholds.
    {"just synchronised", with_maxerror(15'999'999),
     Thresholds{micros(20'000'000), micros(30'000'000)}, 0,
     report("OK: Maximum error of the system clock is less than 20s",
            synced_details("15s999ms999µs"))},
    {"not synchronised", with_maxerror(16'000'000),
     Thresholds{micros(20'000'000), micros(30'000'000)}, 2,
     report("CRITICAL: System clock is not synchronised",
            synced_details("16s"))},
    // A freshly booted kernel; with STA_NANO the offset is in nanoseconds.
    {"freshly booted",
     ClockState{micros(16'000'000),
                micros(16'000'000),
                {0, 0},
                0,
                STA_UNSYNC | STA_NANO},
     kDefaults,
     2,
     {"CRITICAL: System clock is not synchronised", "", "Maximum error  : 16s",
      "Estimated error: 16s", "Kernel offset  : 0s",
      "Frequency      : +0.000 ppm", "Status         : UNSYNC NANO", ""}},
    {"nanosecond offset, negative frequency",
     ClockState{micros(250'000),
                micros(3),
                {-1, -234'567'891},
                -32768,
                STA_PLL | STA_FLL | STA_INS | STA_NANO},
     Thresholds{micros(500'000), micros(500'000)},
     0,
     {"OK: Maximum error of the system clock is less than 500ms", "",
      "Maximum error  : 250ms", "Estimated error: 3µs",
      "Kernel offset  : -1s234ms567µs891ns", "Frequency      : -0.500 ppm",
      "Status         : PLL FLL INS NANO", ""}},
};

TEST(ReportSyncStatus, WholeReportAndExitStatus) {
  for (const ReportCase& c : kReports) {
    SCOPED_TRACE(c.name);
    // A child is needed because the report ends the process for two of the three ratings; run
    // here, the first such case would end the whole test program.
    ChildOutput out =
        run_in_child([&] { report_sync_status(c.state, c.thresholds); });
    EXPECT_EQ(out.status, c.status);
    EXPECT_THAT(out.lines, ElementsAreArray(c.lines));
    EXPECT_TRUE(out.ends_in_line_feed);
  }
}

struct PerfdataCase {
  const char* name;
  ClockState state;
  Thresholds thresholds;
  int status;
  // The status line with its pairs; the lines below it are compared with a plain run instead.
  std::string first_line;
};

// Values and thresholds are decimal seconds, 12'345 microseconds being 0.012345s. Only the maximum
// error has thresholds. A clock that is not synchronised still reports all three values.
const PerfdataCase kPerfdata[] = {
    {"microsecond offset", kSynced, kDefaults, 0,
     "OK: Maximum error of the system clock is less than 100ms"
     "|maxerror=0.012345s;0.1;1 esterror=0.001s offset=-0.000012s"},
    {"nanosecond offset",
     ClockState{micros(250'000),
                micros(3),
                {-1, -234'567'891},
                -32768,
                STA_PLL | STA_NANO},
     Thresholds{micros(200'000), micros(1'500'000)}, 1,
     "WARNING: Maximum error of the system clock is more than 200ms"
     "|maxerror=0.25s;0.2;1.5 esterror=0.000003s offset=-1.234567891s"},
    {"not synchronised",
     ClockState{micros(16'000'000), micros(16'000'000), {0, 0}, 0, STA_UNSYNC},
     kDefaults, 2,
     "CRITICAL: System clock is not synchronised"
     "|maxerror=16s;0.1;1 esterror=16s offset=0s"},
};

TEST(ReportSyncStatus, PerfdataAfterTheStatusLine) {
  for (const PerfdataCase& c : kPerfdata) {
    SCOPED_TRACE(c.name);
    // The same state without performance data serves as the reference, so the detail lines need
    // not be written out a second time.
    ChildOutput plain =
        run_in_child([&] { report_sync_status(c.state, c.thresholds); });
    ChildOutput out = run_in_child([&] {
      report_sync_status(c.state, c.thresholds,
                         sync_status_perfdata(c.state, c.thresholds));
    });
    EXPECT_EQ(out.status, c.status);
    // The next checks index the first line and step past it, so an empty output has to stop the
    // test here.
    ASSERT_FALSE(out.lines.empty());
    EXPECT_EQ(out.lines[0], c.first_line);
    // The detail lines stay as they are.
    ASSERT_EQ(out.lines.size(), plain.lines.size());
    // This form of std::equal reads as many elements from the second range as the first one has,
    // which is why the sizes are asserted before it.
    EXPECT_TRUE(std::equal(out.lines.begin() + 1, out.lines.end(),
                           plain.lines.begin() + 1));
    // Cut at the bar, the expected line must equal the plain status line: the pairs are only
    // appended and change nothing in front of them.
    EXPECT_EQ(c.first_line.substr(0, c.first_line.find('|')), plain.lines[0]);
  }
}

TEST(RateSync, NotSynchronisedIsCriticalBeforeTheThresholds) {
  // Warning at 100s and critical at 200s, both far above the 16s limit. By these alone 16s would
  // be OK and 150s a WARNING, but both are CRITICAL.
  const Thresholds generous{micros(100'000'000), micros(200'000'000)};
  EXPECT_EQ(rate_sync(with_maxerror(15'999'999), generous), Status::Ok);
  EXPECT_EQ(rate_sync(with_maxerror(16'000'000), generous), Status::Critical);
  EXPECT_EQ(rate_sync(with_maxerror(150'000'000), generous), Status::Critical);
}

}  // namespace
}  // namespace velk
