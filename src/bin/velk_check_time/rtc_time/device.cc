// SPDX-License-Identifier: Apache-2.0
#include "rtc_time/device.h"

#include <utility>

#include "error/error.h"
#include "rtc_time/rtc_time_wrapper.h"

namespace velk {

// Turns the two-way results of the RTC layer, a value or an Errno, into a plain value or a thrown
// Error, so callers handle failures in one way.
rtc::HwClockDev open_rtc_device(std::string path) {
  auto opened = rtc::HwClockDev::open(std::move(path));
  if (const auto* failed = std::get_if<Errno>(&opened)) {
    throw Error(RtcOpenError{IoError{failed->value, {}}});
  }
  // std::get yields an lvalue here; the move hands the device over.
  return std::move(std::get<rtc::HwClockDev>(opened));
}

DateTime date_time_of_read(const std::variant<rtc::RtcTime, Errno>& read) {
  if (const auto* failed = std::get_if<Errno>(&read)) {
    throw Error(RtcReadTimeError{*failed});
  }
  return to_date_time(RtcTimeWrapper{std::get<rtc::RtcTime>(read)});
}

}  // namespace velk
