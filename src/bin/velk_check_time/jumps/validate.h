// SPDX-License-Identifier: Apache-2.0
// The find-rtc-jumps options that must be refused before the RTC is touched.
#pragma once

#include <optional>
#include <string>

#include "options/options.h"

namespace velk {

/// The usage error of a find-rtc-jumps command line, or nullopt when the
/// search can run: a zero bucket size ("--check-bucket-size must not be
/// zero"), an interval end outside the date-time range ("resulting value is
/// out of range"), or a check time outside the years an RTC pattern holds
/// ("year 1899 is before 1900", "year 2155 is 2155 or later"). Durations too
/// large for a signed duration are left to the subcommand, which reports them
/// as TimeConversionError.
std::optional<std::string> find_rtc_jumps_usage_error(
    const FindRTCJumps& command);

}  // namespace velk
