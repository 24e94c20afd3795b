// SPDX-License-Identifier: Apache-2.0
#include "rtc_commands/rtc_commands.h"

#include <utility>

#include "error/error.h"
#include "output/output.h"
#include "rtc/hw_clock_dev.h"
#include "rtc_time/device.h"
#include "rtc_time/rtc_time_wrapper.h"
#include "time/date_time.h"

namespace velk {

void read_rtc(ReadRTC command) {
  rtc::HwClockDev rtc = open_rtc_device(std::move(command.rtc_device));
  DateTime date_time = date_time_of_read(rtc.get_time());
  print_line("RTC time is " + to_string(date_time));
}

void set_rtc(SetRTC command) {
  print_line("Setting RTC to time: " + to_string(command.date_time));
  rtc::RtcTime rtc_date_time = to_rtc_time(command.date_time).time;
  rtc::HwClockDev rtc = open_rtc_device(std::move(command.rtc_device));
  if (auto error = rtc.set_time(rtc_date_time))
    throw Error(RtcSetTimeError{*error});
  // Printed as the device reports it; a difference from what was written is
  // the device's business.
  DateTime date_time = date_time_of_read(rtc.get_time());
  print_line("RTC time is " + to_string(date_time));
}

}  // namespace velk
