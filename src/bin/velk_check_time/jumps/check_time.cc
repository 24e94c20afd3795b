#include "jumps/check_time.h"

#include <cstdlib>

#include <fmt/format.h>

#include "error/error.h"
#include "log/log.h"
#include "rtc_time/device.h"
#include "rtc_time/rtc_time_wrapper.h"

namespace velk {

RtcAccess access_device(const rtc::HwClockDev& device) {
  return RtcAccess{
      [&device](const rtc::RtcTime& t) { return device.set_time(t); },
      [&device] { return device.get_time(); }};
}

ProbeResult check_time(const RtcAccess& rtc, DateTime time_to_check,
                       Clock now) {
  rtc::RtcTime rtc_date_time_to_check = to_rtc_time(time_to_check).time;
  if (auto failed = rtc.set_time(rtc_date_time_to_check)) {
    throw Error(RtcSetTimeError{*failed});
  }
  // No pause between the write and the read: the offset must not include
  // time the RTC spent running.
  DateTime result_date_time = date_time_of_read(rtc.get_time());
  SignedDuration offset = result_date_time - time_to_check;

  if (log::enabled(log::Level::Debug, log::kTarget)) {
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
                     t.year < 0 ? "-" : "", std::abs(t.year),
                     unsigned{t.month}, unsigned{t.day}, unsigned{t.hour},
                     unsigned{t.minute}, unsigned{t.second});
}

}  // namespace velk
