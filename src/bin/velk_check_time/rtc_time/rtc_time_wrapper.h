// SPDX-License-Identifier: Apache-2.0
// The one place where the kernel's RTC record and date-times meet. The RTC is
// kept in UTC.
#pragma once

#include "rtc/hw_clock_dev.h"
#include "time/date_time.h"

namespace velk {

/// Wraps an RtcTime to carry the two conversions.
struct RtcTimeWrapper {
  rtc::RtcTime time;
};

/// The date-time's own calendar and clock fields, in its own offset; the
/// fraction is dropped and tm_wday, tm_yday and tm_isdst are 0. Inline: the
/// jump finder writes one for every probe.
inline RtcTimeWrapper to_rtc_time(DateTime date_time) {
  // The fields as they stand in the date-time's own offset: the RTC gets the
  // wall clock it was given. The fraction is dropped, not rounded.
  rtc::RtcTime time;
  time.tm_sec = date_time.second;
  time.tm_min = date_time.minute;
  time.tm_hour = date_time.hour;
  time.tm_mday = date_time.day;
  time.tm_mon = date_time.month - 1;
  time.tm_year = date_time.year - 1900;
  time.tm_wday = 0;
  time.tm_yday = 0;
  time.tm_isdst = 0;
  return RtcTimeWrapper{time};
}

/// The record as a date-time at UTC. Throws Error (TimestampConversionError)
/// naming the first component out of range, checked in the order month, year,
/// day, hour, minute, second.
DateTime to_date_time(RtcTimeWrapper wrapper);

}  // namespace velk
