// SPDX-License-Identifier: Apache-2.0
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

/// The two time operations of an RTC. Tests bind them to a model of an RTC;
/// the program to a device node, which the probes then call directly.
struct RtcAccess {
  std::function<std::optional<Errno>(const rtc::RtcTime&)> set_time;
  std::function<std::variant<rtc::RtcTime, Errno>()> get_time;
  /// The device node both go to, or null.
  const rtc::HwClockDev* device = nullptr;
};

/// The operations of an open device node; the device must outlive the result.
RtcAccess access_device(const rtc::HwClockDev& device);

/// RTC_SET_TIME through `rtc`; nullopt on success.
inline std::optional<Errno> write_rtc(const RtcAccess& rtc,
                                      const rtc::RtcTime& time) {
  return rtc.device ? rtc.device->set_time(time) : rtc.set_time(time);
}

/// RTC_RD_TIME through `rtc`.
inline std::variant<rtc::RtcTime, Errno> read_rtc(const RtcAccess& rtc) {
  return rtc.device ? rtc.device->get_time() : rtc.get_time();
}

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

/// check_time for a caller that asked the log once whether to record probes:
/// logs the probe only if `log_probe`.
ProbeResult check_time(const RtcAccess& rtc, DateTime time_to_check, Clock now,
                       bool log_probe);

/// The jump finder's time format: "2024-03-01 12:00:05", the fields in the
/// date-time's own offset, no fraction, no offset.
std::string jump_time_text(const DateTime& t);

}  // namespace velk
