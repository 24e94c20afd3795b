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

// Holds the parts of an RTC probe that stay out of line: binding a device, throwing the write
// error, converting readings and writing the log record. The check_time here asks the log for its
// level once and passes the answer to the inline overload, which calls back into other_reading
// when the quick field comparison does not settle the result. The callables and the pointer in
// RtcAccess all refer to the caller's device.
RtcAccess access_device(const rtc::HwClockDev& device) {
  return RtcAccess{
      [&device](const rtc::RtcTime& t) { return device.set_time(t); },
      [&device] { return device.get_time(); }, &device};
}

ProbeResult check_time(const RtcAccess& rtc, DateTime time_to_check,
                       Clock now) {
  return check_time(rtc, time_to_check, now,
                    log::enabled(log::Level::Debug, log::kTarget));
}

namespace detail {

void throw_set_time_error(Errno failed) {
  throw Error(RtcSetTimeError{failed});
}

ProbeResult other_reading(const DateTime& time_to_check,
                          const std::variant<rtc::RtcTime, Errno>& read,
                          Clock now, bool log_probe) {
  // A failed or impossible reading leaves by exception here, before any record is logged.
  DateTime result_date_time = date_time_of_read(read);
  ProbeResult result{result_date_time, result_date_time - time_to_check};
  if (log_probe) detail::log_probe(time_to_check, result, now);
  return result;
}

void log_probe(const DateTime& time_to_check, const ProbeResult& result,
               Clock now) {
  std::string at = jump_time_text(now());
  log::event(
      log::Level::Debug, log::kTarget,
      fmt::format("At {}: Checked time {} got {} (offset {})", at,
                  jump_time_text(time_to_check),
                  jump_time_text(result.result_date_time), result.offset));
}

}  // namespace detail

std::string jump_time_text(const DateTime& t) {
  // The sign is written apart because the width of 4 would count it: year -44 gives "-0044", not
  // "-044".
  return fmt::format("{}{:04}-{:02}-{:02} {:02}:{:02}:{:02}",
                     t.year < 0 ? "-" : "", std::abs(t.year), unsigned{t.month},
                     unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute},
                     unsigned{t.second});
}

}  // namespace velk
