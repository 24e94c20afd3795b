// SPDX-License-Identifier: Apache-2.0
#include "checks/nts_check.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "checks/peer_text.h"

namespace velk {
namespace {

// The date-time text form without the fraction: a certificate's time is
// whole seconds.
std::string whole_seconds_text(int64_t unix_seconds) {
  // The conversion yields nothing for a time it cannot express; the bare number then stands in, so
  // the detail line still names an expiry.
  const std::optional<DateTime> t = date_time_from_unix_seconds(unix_seconds);
  if (!t) return fmt::format("{} (Unix time)", unix_seconds);
  std::string text = to_string(*t);
  const size_t dot = text.find('.');
  // The search starts at the dot because an earlier blank separates date and time. Without a dot
  // it starts at npos and finds nothing, and the text stays whole.
  const size_t blank = text.find(' ', dot);
  if (dot != std::string::npos && blank != std::string::npos) {
    text.erase(dot, blank - dot);
  }
  return text;
}

}  // namespace

std::string time_left_text(int64_t seconds) {
  // Clamped before the cast: -5 would otherwise wrap to a huge unsigned value.
  const uint64_t s = seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
  // Down to the unit after the largest one.
  uint64_t unit = 1;
  if (s >= 86400) {
    unit = 3600;
  } else if (s >= 3600) {
    unit = 60;
  }
  // The integer division drops what is below the unit, without rounding: 11550 s with unit 60
  // becomes 11520 s, "3h 12m".
  return format_uptime(s / unit * unit);
}

NtsReport nts_report(const NtsSample& nts, Status status,
                     const Thresholds& thresholds,
                     std::optional<SignedDuration> warning,
                     const DateTime& now) {
  NtsReport report;
  report.status = status;
  // Negative once the certificate has ended. The performance value keeps that sign, while the
  // detail line shows "0s".
  const int64_t left = nts.certificate_expiry - unix_seconds(now);
  report.detail = fmt::format(
      "NTS: authenticated by {} ({}), certificate valid until {} ({} left)",
      peer_text(nts.ke_server), nts.aead,
      whole_seconds_text(nts.certificate_expiry), time_left_text(left));
  report.certificate =
      Perfdatum{"certificate",
                fmt::format("{}", left),
                "s",
                warning ? fmt::format("{}", warning->seconds) : "",
                "",
                {},
                {}};
  // Only an OK is changed, so a worse rating of the offset keeps its status and its usual line.
  // The limit itself already warns.
  if (status == Status::Ok && warning && left <= warning->seconds) {
    report.status = Status::Warning;
    report.status_line = status_text(
        Status::Warning,
        fmt::format("System time and NTP time differ by less than {}, but "
                    "the NTS certificate ends within {}",
                    thresholds.warning, *warning));
  }
  return report;
}

}  // namespace velk
