// SPDX-License-Identifier: Apache-2.0
#include "checks/ntp_drift.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checks/ntp_addresses.h"
#include "checks/nts_check.h"
#include "checks/report.h"
#include "checks/server_rating.h"
#include "error/error.h"
#include "nts/authenticated_exchange.h"
#include "nts/gnutls.h"
#include "sntp/outcome.h"
#include "sntp/query.h"
#include "time/date_time.h"
#include "time/duration.h"

namespace velk {
namespace {

// The sample's report: its offset rated and printed, `addresses` after the
// report's own lines and `more_perfdata` after its own; with NTS, the
// certificate's rating, line and value.
void report_sample(const NTPDrift& command, const Thresholds& thresholds,
                   const SyncResult& ntp_result,
                   const std::optional<NtsSample>& nts = std::nullopt,
                   std::vector<std::string> addresses = {},
                   std::vector<Perfdatum> more_perfdata = {}) {
  const SignedDuration clock_offset =
      duration_from_seconds_f64(ntp_result.clock_offset);

  // One reading of the system clock for the NTP time and the certificate's
  // time left.
  const DateTime now = now_utc();
  const std::optional<DateTime> ntptime = checked_add(now, clock_offset);
  if (!ntptime) {
    throw Error(NtpConversionFailure{"Overflow during timestamp conversion"});
  }

  // The offset's rating, the certificate's with NTS, then the stratum's; the
  // worse one names itself in the status line, the earlier one on a tie.
  Status status = classify(clock_offset, thresholds);
  std::string status_line;  // empty: the offset's
  std::optional<NtsReport> rated;
  if (nts) {
    const std::optional<SignedDuration> warning =
        command.nts_certificate_warning
            ? std::optional(to_signed(*command.nts_certificate_warning))
            : std::nullopt;
    rated = nts_report(*nts, status, thresholds, warning, now);
    status = rated->status;
    status_line = rated->status_line;
  }
  const ServerRating stratum = rate_stratum(
      ntp_result.stratum, command.stratum_warning, command.stratum_critical);
  if (stratum.status > status) {
    status = stratum.status;
    status_line = stratum.line;
  }

  std::vector<Perfdatum> perfdata;
  if (command.perfdata) {
    perfdata = ntp_drift_perfdata(clock_offset, ntp_result.round_trip_delay,
                                  ntp_result.stratum, thresholds);
    if (command.max_root_distance) {
      perfdata.push_back(
          limited_seconds_datum("root_distance", ntp_result.root_distance,
                                to_signed(*command.max_root_distance)));
    }
    for (Perfdatum& datum : more_perfdata) perfdata.push_back(std::move(datum));
  }
  if (!rated) {
    if (!addresses.empty()) addresses.emplace_back();  // the block's end
    report_ntp_drift(status, thresholds, *ntptime, clock_offset, perfdata,
                     status_line, addresses);
    return;
  }
  if (command.perfdata) perfdata.push_back(rated->certificate);
  // The NTS line where it stands alone, then the block after a blank line.
  std::vector<std::string> details{rated->detail};
  if (!addresses.empty()) {
    details.emplace_back();
    for (std::string& line : addresses) details.push_back(std::move(line));
    details.emplace_back();
  }
  report_ntp_drift(status, thresholds, *ntptime, clock_offset, perfdata,
                   status_line, details);
}

}  // namespace

asio::awaitable<void> ntp_drift(NTPDrift command) {
  // Before any network activity.
  const Thresholds thresholds = validate_thresholds(command.warning_threshold,
                                                    command.critical_threshold);

  // Without --samples and --every-address, one request to the first address
  // that takes the connect; without NTS its first datagram decides.
  const bool single = !command.every_address && command.samples == 0;
  QuerySettings query;
  query.every_address = command.every_address;
  query.samples = single ? 1 : command.samples;
  query.first_datagram_decides = single && !command.nts;

  std::vector<AddressResult> addresses;
  std::optional<NtsSample> nts;
  int samples = query.samples;
  if (command.nts) {
    // Only here: a run without --nts never loads the library. The one
    // server the key exchange named, a cookie for each sample.
    const GnuTls tls = load_gnutls();
    KeSettings ke;
    ke.ca_file = command.nts_ca_file;
    NtsQueryResult result = co_await nts_query(
        tls, std::move(ke), SntpSettings{}, command.ntp_server, query);
    addresses = std::move(result.addresses);
    samples = result.samples;
    nts = std::move(result.shown);
  } else {
    addresses = co_await query_server(SntpSettings{}, command.ntp_server,
                                      query, sntp_exchange());
  }

  // A server farther from its reference than allowed gives no sample.
  if (command.max_root_distance) {
    refuse_distant_servers(addresses, to_signed(*command.max_root_distance));
  }
  const Choice shown = chosen_sample(addresses);
  const SyncResult& sample = addresses[shown.address].samples[shown.sample];
  if (single) {
    report_sample(command, thresholds, sample, nts);
    co_return;
  }
  report_sample(
      command, thresholds, sample, nts, address_lines(addresses, shown, samples),
      {count_datum("answered", answered(addresses), 0, addresses.size())});
}

}  // namespace velk
