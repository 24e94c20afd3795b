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
/// fraction is dropped and tm_wday, tm_yday and tm_isdst are 0.
RtcTimeWrapper to_rtc_time(DateTime date_time);

/// The record as a date-time at UTC. Throws Error (TimestampConversionError)
/// naming the first component out of range, checked in the order month, year,
/// day, hour, minute, second.
DateTime to_date_time(RtcTimeWrapper wrapper);

}  // namespace velk
