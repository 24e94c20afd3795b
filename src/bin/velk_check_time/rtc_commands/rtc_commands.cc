#include "rtc_commands/rtc_commands.h"

#include <string>
#include <utility>
#include <variant>

#include "error/error.h"
#include "output/output.h"
#include "rtc/hw_clock_dev.h"
#include "rtc_commands/rtc_time_wrapper.h"
#include "time/date_time.h"

namespace velk {
namespace {

rtc::HwClockDev open_rtc(std::string path) {
  auto opened = rtc::HwClockDev::open(std::move(path));
  if (auto* error = std::get_if<rtc::Errno>(&opened))
    throw Error(RtcOpenError{IoError{error->value, {}}});
  return std::move(std::get<rtc::HwClockDev>(opened));
}

DateTime read_time(const rtc::HwClockDev& rtc) {
  auto read = rtc.get_time();
  if (auto* error = std::get_if<rtc::Errno>(&read))
    throw Error(RtcReadTimeError{Errno{error->value}});
  return to_date_time(RtcTimeWrapper{std::get<rtc::RtcTime>(read)});
}

}  // namespace

void read_rtc(ReadRTC command) {
  rtc::HwClockDev rtc = open_rtc(std::move(command.rtc_device));
  DateTime date_time = read_time(rtc);
  print_line("RTC time is " + to_string(date_time));
}

void set_rtc(SetRTC command) {
  print_line("Setting RTC to time: " + to_string(command.date_time));
  rtc::RtcTime rtc_date_time = to_rtc_time(command.date_time).time;
  rtc::HwClockDev rtc = open_rtc(std::move(command.rtc_device));
  if (auto error = rtc.set_time(rtc_date_time))
    throw Error(RtcSetTimeError{Errno{error->value}});
  // Printed as the device reports it; a difference from what was written is
  // the device's business.
  DateTime date_time = read_time(rtc);
  print_line("RTC time is " + to_string(date_time));
}

}  // namespace velk
