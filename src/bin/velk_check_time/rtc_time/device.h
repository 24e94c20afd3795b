// SPDX-License-Identifier: Apache-2.0
// The RTC device node as the program uses it: each failure becomes its Error.
#pragma once

#include <string>
#include <variant>

#include "posix/error_number.h"
#include "rtc/hw_clock_dev.h"
#include "time/date_time.h"

namespace velk {

/// Opens the RTC device node at `path`. Throws Error (RtcOpenError) with the
/// system's error number.
rtc::HwClockDev open_rtc_device(std::string path);

/// The time a read of the RTC gave, as a date-time at UTC. Throws Error
/// (RtcReadTimeError) for a failed read and, for a record that is no
/// date-time, what to_date_time throws.
DateTime date_time_of_read(const std::variant<rtc::RtcTime, Errno>& read);

}  // namespace velk
