// SPDX-License-Identifier: Apache-2.0
#include "jumps/check_time.h"

#include <cstdlib>
#include <variant>

#include <fmt/format.h>

#include "error/error.h"
#include "log/log.h"
#include "rtc_time/device.h"
#include "rtc_time/rtc_time_wrapper.h"

namespace velk {

RtcAccess access_device(const rtc::HwClockDev& device) {
  return RtcAccess{
      [&device](const rtc::RtcTime& t) { return device.set_time(t); },
      [&device] { return device.get_time(); }, &device};
}

namespace {

/// Whether `read` holds the calendar and clock fields of `written`.
bool same_fields(const rtc::RtcTime& written, const rtc::RtcTime& read) {
  return read.tm_sec == written.tm_sec && read.tm_min == written.tm_min &&
         read.tm_hour == written.tm_hour && read.tm_mday == written.tm_mday &&
         read.tm_mon == written.tm_mon && read.tm_year == written.tm_year;
}

}  // namespace

ProbeResult check_time(const RtcAccess& rtc, DateTime time_to_check,
                       Clock now) {
  return check_time(rtc, time_to_check, now,
                    log::enabled(log::Level::Debug, log::kTarget));
}

ProbeResult check_time(const RtcAccess& rtc, DateTime time_to_check, Clock now,
                       bool log_probe) {
  rtc::RtcTime rtc_date_time_to_check = to_rtc_time(time_to_check).time;
  if (auto failed = write_rtc(rtc, rtc_date_time_to_check)) {
    throw Error(RtcSetTimeError{*failed});
  }
  // No pause between the write and the read: the offset must not include
  // time the RTC spent running.
  std::variant<rtc::RtcTime, Errno> read = read_rtc(rtc);
  // An RTC that kept the fields of a whole second at UTC gives back that very
  // date-time, at offset 0: the usual reading needs no conversion.
  const auto* back = std::get_if<rtc::RtcTime>(&read);
  bool kept = back != nullptr && time_to_check.offset.total_seconds == 0 &&
              time_to_check.nanosecond == 0 &&
              same_fields(rtc_date_time_to_check, *back);
  DateTime result_date_time = kept ? time_to_check : date_time_of_read(read);
  SignedDuration offset =
      kept ? SignedDuration{} : result_date_time - time_to_check;

  if (log_probe) {
    std::string at = jump_time_text(now());
    log::event(log::Level::Debug, log::kTarget,
               fmt::format("At {}: Checked time {} got {} (offset {})", at,
                           jump_time_text(time_to_check),
                           jump_time_text(result_date_time), offset));
  }
  return ProbeResult{result_date_time, offset};
}

std::string jump_time_text(const DateTime& t) {
  return fmt::format("{}{:04}-{:02}-{:02} {:02}:{:02}:{:02}",
                     t.year < 0 ? "-" : "", std::abs(t.year), unsigned{t.month},
                     unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute},
                     unsigned{t.second});
}

}  // namespace velk
