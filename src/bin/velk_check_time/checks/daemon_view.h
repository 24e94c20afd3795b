// SPDX-License-Identifier: Apache-2.0
// The daemons' own reports made into a DaemonView.
#pragma once

#include "checks/daemon_status.h"
#include "chrony/client.h"
#include "timedate1/timesync1.h"

namespace velk {

/// chronyd's tracking and sources.
DaemonView chrony_view(const chrony::Report& report);

/// systemd-timesyncd's server and last NTP message: one source.
DaemonView timesync_view(const Timesync1State& state);

}  // namespace velk
