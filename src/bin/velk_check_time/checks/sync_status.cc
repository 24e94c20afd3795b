// SPDX-License-Identifier: Apache-2.0
#include "checks/sync_status.h"

#include <iterator>

#include <fmt/format.h>

#include "output/output.h"
#include "time/duration.h"

namespace velk {
namespace {

// Turns one reading of the kernel's clock state into a printed report and an exit status.
// sync_status validates the thresholds, reads the state once and passes both on, so the status
// line, the detail lines and the perfdata all describe the same moment. The status line and the
// exit status both take their rating from rate_sync, which keeps them from disagreeing.
constexpr uint64_t kUnitsPerPpm = 65536;

// The STA_* bits from the lowest up.
constexpr const char* kStatusBits[] = {
    "PLL",      "PPSFREQ",  "PPSTIME",   "FLL",       "INS",       "DEL",
    "UNSYNC",   "FREQHOLD", "PPSSIGNAL", "PPSJITTER", "PPSWANDER", "PPSERROR",
    "CLOCKERR", "NANO",     "MODE",      "CLK"};

// Strictly below the limit: 15.999999 s passes, 16 s does not. The status bits are not consulted;
// STA_UNSYNC only shows up in the detail lines.
bool synchronised(const ClockState& state) {
  return state.maxerror < kUnsynchronisedMaxError;
}

}  // namespace

// The limit is tested first because thresholds may lie above it: with a warning at 20 s, classify
// alone would rate 16 s as OK.
Status rate_sync(const ClockState& state, const Thresholds& thresholds) {
  if (!synchronised(state)) return Status::Critical;
  return classify(state.maxerror, thresholds);
}

std::string sync_status_line(const ClockState& state,
                             const Thresholds& thresholds) {
  if (!synchronised(state)) {
    return status_text(Status::Critical, "System clock is not synchronised");
  }
  return rating_line(rate_sync(state, thresholds),
                     "Maximum error of the system clock is", thresholds);
}

std::string frequency_text(int64_t scaled_ppm) {
  // Unsigned, so that INT64_MIN has a magnitude too; the sign is put back from the input, which is
  // why -1 gives "-0.000".
  const uint64_t units = magnitude(scaled_ppm);
  uint64_t whole = units / kUnitsPerPpm;
  // The fraction in thousandths, and what is left of it in 65536ths of one.
  const uint64_t scaled = units % kUnitsPerPpm * 1000;
  uint64_t thousandths = scaled / kUnitsPerPpm;
  const uint64_t rest = scaled % kUnitsPerPpm;
  const uint64_t half = kUnitsPerPpm / 2;
  // 4096 is 62.5 thousandths and stays at the even 62; 12288 is 187.5 and goes up to 188.
  if (rest > half || (rest == half && thousandths % 2 == 1)) ++thousandths;
  // 65535 rounds from 999 up to 1000 thousandths, which would print as four digits without this
  // carry.
  if (thousandths == 1000) {
    ++whole;
    thousandths = 0;
  }
  return fmt::format("{}{}.{:03}", scaled_ppm < 0 ? '-' : '+', whole,
                     thousandths);
}

std::string status_bits_text(int status) {
  std::string out;
  for (unsigned bit = 0; bit < std::size(kStatusBits); ++bit) {
    if ((static_cast<unsigned>(status) & (1u << bit)) == 0) continue;
    if (!out.empty()) out += ' ';
    out += kStatusBits[bit];
  }
  return out.empty() ? "none" : out;
}

std::vector<std::string> sync_detail_lines(const ClockState& state) {
  return {
      fmt::format("Maximum error  : {}", state.maxerror),
      fmt::format("Estimated error: {}", state.esterror),
      fmt::format("Kernel offset  : {}", state.offset),
      fmt::format("Frequency      : {} ppm", frequency_text(state.frequency)),
      fmt::format("Status         : {}", status_bits_text(state.status))};
}

std::vector<Perfdatum> sync_status_perfdata(const ClockState& state,
                                            const Thresholds& thresholds) {
  // Only maxerror carries the thresholds, being the only value that is rated.
  return {seconds_datum("maxerror", state.maxerror, thresholds.warning,
                        thresholds.critical),
          seconds_datum("esterror", state.esterror),
          seconds_datum("offset", state.offset)};
}

void report_sync_status(const ClockState& state, const Thresholds& thresholds,
                        std::span<const Perfdatum> perfdata) {
  print_line(with_perfdata(sync_status_line(state, thresholds), perfdata));
  print_line("");
  for (const std::string& line : sync_detail_lines(state)) print_line(line);
  print_line("");
  // Last, since for WARNING and CRITICAL it ends the process and nothing after it would be
  // printed.
  finish_report(rate_sync(state, thresholds));
}

void sync_status(SyncStatus command) {
  // Before the kernel is asked.
  const Thresholds thresholds = validate_thresholds(command.warning_threshold,
                                                    command.critical_threshold);
  const ClockState state = read_clock_state();
  std::vector<Perfdatum> perfdata;
  if (command.perfdata) perfdata = sync_status_perfdata(state, thresholds);
  report_sync_status(state, thresholds, perfdata);
}

}  // namespace velk
