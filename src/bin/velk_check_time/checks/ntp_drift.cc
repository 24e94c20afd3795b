// SPDX-License-Identifier: Apache-2.0
#include "checks/ntp_drift.h"

#include <optional>
#include <utility>
#include <vector>

#include "checks/nts_check.h"
#include "checks/report.h"
#include "error/error.h"
#include "sntp/client.h"
#include "time/date_time.h"
#include "time/duration.h"

namespace velk {

asio::awaitable<void> ntp_drift(NTPDrift command) {
  // Before any network activity.
  const Thresholds thresholds = validate_thresholds(command.warning_threshold,
                                                    command.critical_threshold);

  std::optional<NtsSyncResult> nts;
  if (command.nts) nts = co_await nts_exchange(command);
  const SntpSettings sntp;
  const SyncResult ntp_result =
      nts ? nts->sync
          : co_await synchronize(sntp, std::move(command.ntp_server));
  const SignedDuration clock_offset =
      duration_from_seconds_f64(ntp_result.clock_offset);

  const std::optional<DateTime> ntptime = checked_add(now_utc(), clock_offset);
  if (!ntptime) {
    throw Error(NtpConversionFailure{"Overflow during timestamp conversion"});
  }

  const Status status = classify(clock_offset, thresholds);
  std::vector<Perfdatum> perfdata;
  if (command.perfdata) {
    perfdata = ntp_drift_perfdata(clock_offset, ntp_result.round_trip_delay,
                                  ntp_result.stratum, thresholds);
  }
  if (!nts) {
    report_ntp_drift(status, thresholds, *ntptime, clock_offset, perfdata);
    co_return;
  }
  const std::optional<SignedDuration> warning =
      command.nts_certificate_warning
          ? std::optional(to_signed(*command.nts_certificate_warning))
          : std::nullopt;
  const NtsReport rated =
      nts_report(*nts, status, thresholds, warning, now_utc());
  if (command.perfdata) perfdata.push_back(rated.certificate);
  report_ntp_drift(rated.status, thresholds, *ntptime, clock_offset, perfdata,
                   rated.status_line, std::span(&rated.detail, 1));
}

}  // namespace velk
