// SPDX-License-Identifier: Apache-2.0
#include "checks/report.h"

#include <string>
#include <variant>

#include <fmt/format.h>

#include "error/error.h"
#include "output/output.h"
#include "output/status.h"

namespace velk {

// Rates a time difference against two thresholds and prints the reports of the clock checks.
// Thresholds are validated first, since the rating relies on warning not being above critical. The
// status from the rating then chooses the wording of the first line and, at the end, whether the
// process exits. Both reports print their lines before finish_report, because nothing after it
// runs for a WARNING or CRITICAL.
void finish_report(Status status) {
  if (status == Status::Critical || status == Status::Warning) {
    exit_with(status);
  }
}

Thresholds validate_thresholds(UnsignedDuration warning,
                               UnsignedDuration critical) {
  Thresholds t;
  // Converted before the comparison, so a value that does not fit raises its error ahead of the
  // message about the order.
  t.warning = to_signed(warning);
  t.critical = to_signed(critical);
  // Equal thresholds pass; classify then never gives WARNING, since whatever exceeds one exceeds
  // both.
  if (t.warning > t.critical) {
    print_line(status_text(Status::Unknown,
                           "Warning threshold is above critical threshold"));
    exit_with(Status::Unknown);
  }
  return t;
}

Status classify(SignedDuration diff, const Thresholds& thresholds) {
  // The sign is dropped, so a clock that is ahead is rated like one that is behind.
  SignedDuration magnitude = abs(diff);
  // Critical is tested first, because a value above it is above the warning too. Both tests are
  // strict: with limits of 1 s and 2 s, exactly 2 s is a WARNING and exactly 1 s is OK.
  if (magnitude > thresholds.critical) return Status::Critical;
  if (magnitude > thresholds.warning) return Status::Warning;
  return Status::Ok;
}

std::string rating_text(Status status, std::string_view subject,
                        const Thresholds& thresholds) {
  if (status == Status::Critical || status == Status::Warning) {
    // Names the limit that was exceeded. An OK is worded with the warning threshold instead, the
    // lower of the two.
    const SignedDuration& limit =
        status == Status::Critical ? thresholds.critical : thresholds.warning;
    return fmt::format("{} more than {}", subject, limit);
  }
  return fmt::format("{} less than {}", subject, thresholds.warning);
}

std::string rating_line(Status status, std::string_view subject,
                        const Thresholds& thresholds) {
  return status_text(status, rating_text(status, subject, thresholds));
}

std::string status_line(Status status, std::string_view reference,
                        const Thresholds& thresholds) {
  // The subject ends in "by" so that rating_text can go on with "more than" or "less than".
  return rating_line(
      status, fmt::format("System time and {} time differ by", reference),
      thresholds);
}

std::vector<Perfdatum> rtc_drift_perfdata(SignedDuration difference,
                                          const Thresholds& thresholds) {
  return {seconds_datum("drift", difference, thresholds.warning,
                        thresholds.critical)};
}

std::vector<Perfdatum> ntp_drift_perfdata(SignedDuration clock_offset,
                                          SignedDuration delay, uint8_t stratum,
                                          const Thresholds& thresholds) {
  // Only the offset carries thresholds, as it is the value that the status line speaks of; delay
  // and stratum are plain figures.
  return {seconds_datum("offset", clock_offset, thresholds.warning,
                        thresholds.critical),
          seconds_datum("delay", delay), count_datum("stratum", stratum)};
}

void report_rtc_drift(Status status, const Thresholds& thresholds,
                      const DateTime& system_time, const DateTime& rtc_time,
                      SignedDuration difference, const HostUptime& host,
                      std::span<const Perfdatum> perfdata) {
  // Looked up before the first line is printed, because the status line must already know whether
  // the run will fail further down.
  const bool boot_time_failed =
      std::holds_alternative<UptimeError>(host.boot_time);
  print_line(with_perfdata(
      status_line(status, "RTC", thresholds),
      boot_time_failed ? std::span<const Perfdatum>() : perfdata));
  print_line("");
  print_line(fmt::format("System time: {}", system_time));
  print_line(fmt::format("RTC    time: {}", rtc_time));
  print_line("");
  print_line(fmt::format("Difference : {}", difference));
  print_line("");
  // Thrown only after the difference is out, so the reader still gets the measured times.
  // finish_report is then not reached, and `status` does not decide the exit.
  if (const auto* failed = std::get_if<UptimeError>(&host.boot_time)) {
    throw Error(*failed);
  }
  print_line(fmt::format("Boot time: {}", std::get<DateTime>(host.boot_time)));
  print_line(fmt::format("Uptime: {}", format_uptime(host.uptime_seconds)));
  print_line("");
  finish_report(status);
}

void report_ntp_drift(Status status, const Thresholds& thresholds,
                      const DateTime& ntp_time, SignedDuration clock_offset,
                      std::span<const Perfdatum> perfdata,
                      std::string_view rated_line,
                      std::span<const std::string> details) {
  // An empty `rated_line` selects the usual wording. A caller that changed the rating for another
  // reason, as nts_report does, passes its own line.
  print_line(with_perfdata(rated_line.empty()
                               ? status_line(status, "NTP", thresholds)
                               : std::string(rated_line),
                           perfdata));
  print_line("");
  print_line(fmt::format("NTP    time: {}", ntp_time));
  print_line("");
  print_line(fmt::format("Clock offset: {},", clock_offset));
  // A positive offset means the server's clock is ahead of ours.
  bool behind = !is_negative(clock_offset) && !is_zero(clock_offset);
  print_line(behind ? "System time is behind NTP time"
                    : "System time is ahead of NTP time");
  print_line("");
  if (!details.empty()) {
    // Joined first, each line with its own line feed, so that they go out in a single write.
    std::string lines;
    for (const std::string& line : details) lines += line + '\n';
    write_stdout(lines);
  }
  // Last, since it does not return for WARNING or CRITICAL and would cut off the details.
  finish_report(status);
}

std::string format_uptime(uint64_t seconds) {
  // Each part is the remainder of the next larger unit: 86461 s gives 1, 0, 1 and 1, printed as
  // "1d 1m 1s".
  const uint64_t parts[] = {seconds / 86400, seconds % 86400 / 3600,
                            seconds % 3600 / 60, seconds % 60};
  const char units[] = {'d', 'h', 'm', 's'};
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (parts[i] == 0) continue;
    // Tests the text rather than the index, so leading zero parts leave no blank in front.
    if (!out.empty()) out += ' ';
    out += fmt::format("{}{}", parts[i], units[i]);
  }
  // Zero seconds skip all four parts, which would leave an empty text.
  return out.empty() ? "0s" : out;
}

}  // namespace velk
