// SPDX-License-Identifier: Apache-2.0
// One sample of an RTC: set it to a time, read it back at once, and take the
// offset between the two.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "posix/error_number.h"
#include "rtc/hw_clock_dev.h"
#include "rtc_time/rtc_time_wrapper.h"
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

namespace detail {
[[noreturn]] void throw_set_time_error(Errno failed);
/// Whether `read` holds the calendar and clock fields of `written`: the six
/// leading fields, compared as one block.
inline bool same_fields(const rtc::RtcTime& written, const rtc::RtcTime& read) {
  static_assert(offsetof(rtc::RtcTime, tm_year) == 5 * sizeof(int32_t));
  return std::memcmp(&written, &read, 6 * sizeof(int32_t)) == 0;
}
/// The result of any other reading, or its Error, and its DEBUG record.
ProbeResult other_reading(const DateTime& time_to_check,
                          const std::variant<rtc::RtcTime, Errno>& read,
                          Clock now, bool log_probe);
/// The DEBUG record of a probe.
void log_probe(const DateTime& time_to_check, const ProbeResult& result,
               Clock now);
}  // namespace detail

/// check_time for a caller that asked the log once whether to record probes:
/// logs the probe only if `log_probe`. Inline, for the jump search's every
/// probe; what is unusual is out of line.
[[gnu::always_inline]] inline ProbeResult check_time(
    const RtcAccess& rtc, const DateTime& time_to_check, Clock now,
    bool log_probe) {
  rtc::RtcTime written = to_rtc_time(time_to_check).time;
  if (auto failed = write_rtc(rtc, written)) [[unlikely]] {
    detail::throw_set_time_error(*failed);
  }
  // No pause between the write and the read: the offset must not include
  // time the RTC spent running.
  std::variant<rtc::RtcTime, Errno> read = read_rtc(rtc);
  // An RTC that kept the fields of a whole second at UTC gives back that very
  // date-time, at offset 0: the usual reading needs no conversion.
  const auto* back = std::get_if<rtc::RtcTime>(&read);
  if (back != nullptr && time_to_check.offset.total_seconds == 0 &&
      time_to_check.nanosecond == 0 && detail::same_fields(written, *back))
      [[likely]] {
    ProbeResult result{time_to_check, SignedDuration{}};
    if (log_probe) detail::log_probe(time_to_check, result, now);
    return result;
  }
  return detail::other_reading(time_to_check, read, now, log_probe);
}

/// The jump finder's time format: "2024-03-01 12:00:05", the fields in the
/// date-time's own offset, no fraction, no offset.
std::string jump_time_text(const DateTime& t);

}  // namespace velk
