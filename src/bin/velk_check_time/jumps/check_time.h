// One sample of an RTC: set it to a time, read it back at once, and take the
// offset between the two.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "posix/error_number.h"
#include "rtc/hw_clock_dev.h"
#include "time/date_time.h"
#include "time/duration.h"

namespace velk {

/// The two time operations of an RTC. The program binds them to a device
/// node; tests bind them to a model of an RTC.
struct RtcAccess {
  std::function<std::optional<Errno>(const rtc::RtcTime&)> set_time;
  std::function<std::variant<rtc::RtcTime, Errno>()> get_time;
};

/// The operations of an open device node; the device must outlive the result.
RtcAccess access_device(const rtc::HwClockDev& device);

/// The source of the current time, at UTC.
using Clock = DateTime (*)();

/// What one probe found.
struct ProbeResult {
  DateTime result_date_time;  ///< the time read back, at UTC
  SignedDuration offset;      ///< read back minus the time written
};

/// Sets the RTC to `time_to_check` (its own fields, fraction dropped), reads
/// it back at once and returns the reading and its offset. Logs the probe at
/// DEBUG; only then is `now` read. Throws Error (RtcSetTimeError,
/// RtcReadTimeError, TimestampConversionError).
ProbeResult check_time(const RtcAccess& rtc, DateTime time_to_check,
                       Clock now = now_utc);

/// The jump finder's time format: "2024-03-01 12:00:05", the fields in the
/// date-time's own offset, no fraction, no offset.
std::string jump_time_text(const DateTime& t);

}  // namespace velk
