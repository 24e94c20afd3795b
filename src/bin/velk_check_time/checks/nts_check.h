// SPDX-License-Identifier: Apache-2.0
// What ntp-drift --nts adds to the report: the NTS detail line, the
// certificate's rating and its performance value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "checks/perfdata.h"
#include "checks/report.h"
#include "nts/authenticated_exchange.h"
#include "options/options.h"
#include "time/date_time.h"
#include "time/duration.h"

namespace velk {

/// What the NTS run adds to the report.
struct NtsReport {
  Status status = Status::Ok;
  std::string status_line;  ///< empty: the usual one
  std::string detail;       ///< the "NTS: ..." line
  Perfdatum certificate;    ///< certificate=<seconds>s;<warn>
};

/// Rates the certificate's time left at `now` against `warning`: an OK
/// `status` becomes a WARNING when the certificate ends within it.
NtsReport nts_report(const NtsSample& nts, Status status,
                     const Thresholds& thresholds,
                     std::optional<SignedDuration> warning,
                     const DateTime& now);

/// "69d 4h", "3h 12m", "5m 2s", "9s": the largest two units of the time left.
std::string time_left_text(int64_t seconds);

}  // namespace velk
