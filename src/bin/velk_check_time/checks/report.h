// SPDX-License-Identifier: Apache-2.0
// What the checks share: thresholds, the rating of a value and the report
// lines.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checks/perfdata.h"
#include "output/status.h"
#include "time/date_time.h"
#include "time/duration.h"
#include "uptime/uptime.h"

namespace velk {

/// Validated thresholds: 0 <= warning <= critical.
struct Thresholds {
  SignedDuration warning;
  SignedDuration critical;
};

/// Converts both thresholds (warning first; Error TimeConversionError when one
/// does not fit). When warning is above critical, prints "UNKNOWN: Warning
/// threshold is above critical threshold" and ends the process with status 3.
Thresholds validate_thresholds(UnsignedDuration warning,
                               UnsignedDuration critical);

/// CRITICAL when |diff| > critical, WARNING when |diff| > warning, else OK.
Status classify(SignedDuration diff, const Thresholds& thresholds);

/// "<subject> more than <critical>" for CRITICAL, "<subject> more than
/// <warning>" for WARNING, "<subject> less than <warning>" for OK.
std::string rating_text(Status status, std::string_view subject,
                        const Thresholds& thresholds);

/// "CRITICAL: <subject> more than <critical>", "WARNING: <subject> more than
/// <warning>" or "OK: <subject> less than <warning>".
std::string rating_line(Status status, std::string_view subject,
                        const Thresholds& thresholds);

/// "OK: System time and RTC time differ by less than 2s" and the like, for a
/// rating (OK, WARNING or CRITICAL); `reference` is "RTC" or "NTP".
std::string status_line(Status status, std::string_view reference,
                        const Thresholds& thresholds);

/// drift=<difference>s;<warning>;<critical>
std::vector<Perfdatum> rtc_drift_perfdata(SignedDuration difference,
                                          const Thresholds& thresholds);

/// offset=<clock offset>s;<warning>;<critical> delay=<round-trip delay>s
/// stratum=<stratum>
std::vector<Perfdatum> ntp_drift_perfdata(SignedDuration clock_offset,
                                          SignedDuration delay, uint8_t stratum,
                                          const Thresholds& thresholds);

/// Ends a report: the process ends with status 1 or 2 for WARNING and
/// CRITICAL; OK returns.
void finish_report(Status status);

/// Prints the rtc-drift report with the host's boot time and uptime, and
/// `perfdata` after the status line. When the boot time could not be read,
/// throws its Error (UptimeError) after the lines up to the difference; the
/// run then ends UNKNOWN, so the status line carries no perfdata. Ends the
/// process with status 1 or 2 for WARNING and CRITICAL; returns for OK.
void report_rtc_drift(Status status, const Thresholds& thresholds,
                      const DateTime& system_time, const DateTime& rtc_time,
                      SignedDuration difference, const HostUptime& host,
                      std::span<const Perfdatum> perfdata = {});

/// Prints the ntp-drift report, with `perfdata` after the status line. Ends
/// the process with status 1 or 2 for WARNING and CRITICAL; returns for OK.
/// A non-empty `rated_line` stands for the status line; `details` follow
/// the report, in one write.
void report_ntp_drift(Status status, const Thresholds& thresholds,
                      const DateTime& ntp_time, SignedDuration clock_offset,
                      std::span<const Perfdatum> perfdata = {},
                      std::string_view rated_line = {},
                      std::span<const std::string> details = {});

/// "0s", "1h", "1d 1m 1s": days, hours, minutes and seconds, zero parts left
/// out, joined by blanks.
std::string format_uptime(uint64_t seconds);

}  // namespace velk
