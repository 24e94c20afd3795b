// SPDX-License-Identifier: Apache-2.0
// The parsed command line: one record per subcommand.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "time/date_time.h"
#include "time/duration.h"

namespace velk {

/// How the jump report labels its offset buckets.
enum class BucketLabels { LowestTheoretical, LowestOccurring };

/// How the jump report sorts its entries.
enum class OutputOrder { CheckTime, Offset };

/// rtc-drift: compare the system time with the RTC time over D-Bus.
struct RTCDrift {
  UnsignedDuration warning_threshold;
  UnsignedDuration critical_threshold;
  bool perfdata = false;  ///< append performance data to the status line
};

/// ntp-drift: compare the system time with an NTP server's.
struct NTPDrift {
  std::string ntp_server;
  UnsignedDuration warning_threshold;
  UnsignedDuration critical_threshold;
  bool perfdata = false;  ///< append performance data to the status line
  /// Authenticate with NTS: ntp_server is the key-exchange server.
  bool nts = false;
  /// The certificate authorities for NTS; the system's trust store when empty.
  std::string nts_ca_file{};
  /// With NTS, an OK becomes a WARNING when the certificate ends sooner.
  std::optional<UnsignedDuration> nts_certificate_warning{};
  bool every_address = false;  ///< query every address of the server's name
  int samples = 0;  ///< exchanges with each address, 1 to 8; 0: not given
  /// A reply whose server has a larger root distance gives no sample.
  std::optional<UnsignedDuration> max_root_distance{};
  /// The shown server's stratum above these is a WARNING, a CRITICAL.
  std::optional<int> stratum_warning{};
  std::optional<int> stratum_critical{};
};

/// sync-status: rate the maximum error the kernel keeps for the system clock.
struct SyncStatus {
  UnsignedDuration warning_threshold;
  UnsignedDuration critical_threshold;
  bool perfdata = false;  ///< append performance data to the status line
};

/// Which time daemon daemon-status asks.
enum class TimeDaemon { Auto, Chronyd, Timesyncd };

/// daemon-status: rate what the host's time daemon says of its sources.
struct DaemonStatus {
  TimeDaemon daemon = TimeDaemon::Auto;
  /// chronyd's command port; empty: 127.0.0.1:323, then [::1]:323.
  std::string chrony_address{};
  UnsignedDuration warning_threshold{};
  UnsignedDuration critical_threshold{};
  unsigned sources_warning = 1;   ///< WARNING with fewer usable sources
  unsigned sources_critical = 1;  ///< CRITICAL with fewer usable sources
  std::optional<UnsignedDuration> max_root_distance{};
  std::optional<UnsignedDuration> max_age{};
  bool perfdata = false;  ///< append performance data to the status line
};

/// read-rtc: print the time an RTC device holds.
struct ReadRTC {
  std::string rtc_device;  ///< a path, any bytes but not empty
};

/// set-rtc: write a date-time into an RTC device and read it back.
struct SetRTC {
  std::string rtc_device;
  DateTime date_time;
};

/// find-rtc-jumps: search an interval for jumps in the RTC's read-back offset.
struct FindRTCJumps {
  std::string rtc_device;
  DateTime start_time;
  UnsignedDuration check_interval_duration;
  UnsignedDuration resolution_no_jump;
  UnsignedDuration resolution_jump;
  UnsignedDuration check_bucket_size;
  UnsignedDuration result_bucket_size;
  BucketLabels result_bucket_labels = BucketLabels::LowestOccurring;
  OutputOrder output_order = OutputOrder::CheckTime;
  bool merge_by_offset = false;
};

using Command =
    std::variant<RTCDrift, NTPDrift, SyncStatus, ReadRTC, SetRTC, FindRTCJumps,
                 DaemonStatus>;

/// The whole command line.
struct Options {
  Command command;
};

/// The indented multi-line debug form, as logged at DEBUG.
std::string debug_pretty(const Options& options);

}  // namespace velk
