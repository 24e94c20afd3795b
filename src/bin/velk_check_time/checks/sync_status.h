// SPDX-License-Identifier: Apache-2.0
// sync-status: whether the kernel keeps the system clock synchronised, rated
// on the maximum error that a time daemon keeps small while it is.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "checks/perfdata.h"
#include "checks/report.h"
#include "clock_state/clock_state.h"
#include "options/options.h"
#include "output/status.h"

namespace velk {

/// The kernel's limit: a maximum error of 16 s or more means the clock is
/// not synchronised (systemd's rule too).
inline constexpr SignedDuration kUnsynchronisedMaxError{16, 0};

/// CRITICAL when the clock is not synchronised, else the maximum error rated
/// against the thresholds.
Status rate_sync(const ClockState& state, const Thresholds& thresholds);

/// "CRITICAL: System clock is not synchronised", or the rating of the maximum
/// error: "OK: Maximum error of the system clock is less than 100ms" and the
/// like.
std::string sync_status_line(const ClockState& state,
                             const Thresholds& thresholds);

/// Parts per million with three decimals and a sign, "+12.345" or "-0.500",
/// from ppm with a 16-bit fraction; to the nearest, ties to even.
std::string frequency_text(int64_t scaled_ppm);

/// The names of the set STA_* bits in bit order, "PLL UNSYNC NANO"; "none".
std::string status_bits_text(int status);

/// The lines between the two empty lines of the report.
std::vector<std::string> sync_detail_lines(const ClockState& state);

/// maxerror=<s>s;<warning>;<critical> esterror=<s>s offset=<s>s
std::vector<Perfdatum> sync_status_perfdata(const ClockState& state,
                                            const Thresholds& thresholds);

/// Prints the sync-status report, with `perfdata` after the status line. Ends
/// the process with status 1 or 2 for WARNING and CRITICAL; returns for OK.
void report_sync_status(const ClockState& state, const Thresholds& thresholds,
                        std::span<const Perfdatum> perfdata = {});

/// The check: thresholds first, then one reading of the kernel's state.
void sync_status(SyncStatus command);

}  // namespace velk
