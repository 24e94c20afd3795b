// SPDX-License-Identifier: Apache-2.0
// daemon-status: what the host's time daemon (chronyd or systemd-timesyncd)
// says of the system clock and of its sources, rated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "checks/perfdata.h"
#include "checks/report.h"
#include "options/options.h"
#include "output/status.h"
#include "time/date_time.h"
#include "time/duration.h"

namespace velk {

/// One source of the daemon, in words.
struct DaemonSource {
  std::string name;
  std::string address;  ///< empty for a reference clock
  std::string state;    ///< "selected", "combined", "falseticker", ...
  bool usable = false;
  unsigned stratum = 0;
  std::optional<unsigned> reach;  ///< chronyd's reach register
  SignedDuration last_sample;
  SignedDuration last_sample_error;
};

/// What either daemon says, in the same terms.
struct DaemonView {
  std::string daemon;  ///< "chronyd", "systemd-timesyncd"
  bool synchronised = false;
  bool local_clock_only = false;
  std::string reference_name;  ///< empty: no reference
  std::string reference_address;
  unsigned stratum = 0;
  /// The daemon's estimate of the system clock's offset: positive when the
  /// system clock is behind.
  SignedDuration offset;
  SignedDuration root_delay;
  SignedDuration root_dispersion;
  std::optional<Instant> last_update;  ///< none: never updated
  std::string leap_status;
  std::vector<DaemonSource> sources;

  size_t usable_sources() const;
  /// Root delay / 2 + root dispersion.
  SignedDuration root_distance() const;
};

/// The limits the view is rated against.
struct DaemonLimits {
  Thresholds thresholds;
  unsigned sources_warning = 1;
  unsigned sources_critical = 1;
  std::optional<SignedDuration> max_root_distance;
  std::optional<SignedDuration> max_age;
};

/// A rating and the condition that gave it, as the status line names it.
struct DaemonRating {
  Status status = Status::Ok;
  std::string condition;
};

/// The worst condition, the first of equals in this order: not synchronised,
/// only the local clock, no usable source, too few usable sources, the
/// offset, the root distance, the age of the last update; else OK.
DaemonRating rate_daemon(const DaemonView& view, const DaemonLimits& limits,
                         Instant now);

/// "OK: chronyd: system clock offset less than 100ms, 2 of 3 sources usable,
/// following 127.0.0.2" and the like.
std::string daemon_status_line(const DaemonView& view,
                               const DaemonRating& rating);

/// The reference's lines, an empty line, then one line per source.
std::vector<std::string> daemon_detail_lines(const DaemonView& view,
                                             Instant now);

/// offset, sources, stratum, root_distance, age.
std::vector<Perfdatum> daemon_perfdata(const DaemonView& view,
                                       const DaemonLimits& limits, Instant now);

/// The check: thresholds first, then the daemon.
void daemon_status(DaemonStatus command);

}  // namespace velk
