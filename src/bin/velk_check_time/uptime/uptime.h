// SPDX-License-Identifier: Apache-2.0
// The host's boot time and uptime, which the rtc-drift report shows.
#pragma once

#include <cstdint>
#include <istream>
#include <variant>

#include "error/error.h"
#include "time/date_time.h"

namespace velk {

/// The boot instant at UTC, or why it could not be read.
using BootTime = std::variant<DateTime, UptimeError>;

/// Both values, read together before the report prints a line.
struct HostUptime {
  BootTime boot_time;
  uint64_t uptime_seconds = 0;
};

/// The boot instant from the first "btime " line of `stat`, the text of
/// /proc/stat. An UptimeError when there is no such line, its value is no
/// 64-bit integer or no date-time, or the stream fails.
BootTime boot_time_from_stat(std::istream& stat);

/// The boot instant from /proc/stat; an UptimeError with the system's error
/// when it cannot be opened.
BootTime read_boot_time();

/// Whole seconds since boot; 0 when sysinfo fails.
uint64_t read_uptime_seconds();

/// The boot time, then the uptime.
HostUptime read_host_uptime();

}  // namespace velk
