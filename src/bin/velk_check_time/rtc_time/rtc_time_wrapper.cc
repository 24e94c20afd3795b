// SPDX-License-Identifier: Apache-2.0
#include "rtc_time/rtc_time_wrapper.h"

#include <cstdint>

#include "error/error.h"

namespace velk {

DateTime to_date_time(RtcTimeWrapper wrapper) {
  const rtc::RtcTime& t = wrapper.time;
  // Widened so that no field the kernel hands over can overflow.
  int64_t month = int64_t{t.tm_mon} + 1;
  int64_t year = int64_t{t.tm_year} + 1900;
  if (month < 1 || month > 12) throw Error(ComponentRange{"month"});
  if (year < -9999 || year > 9999) throw Error(ComponentRange{"year"});
  auto y = static_cast<int32_t>(year);
  auto m = static_cast<unsigned>(month);
  if (t.tm_mday < 1 || static_cast<unsigned>(t.tm_mday) > days_in_month(y, m))
    throw Error(ComponentRange{"day"});
  if (t.tm_hour < 0 || t.tm_hour > 23) throw Error(ComponentRange{"hour"});
  if (t.tm_min < 0 || t.tm_min > 59) throw Error(ComponentRange{"minute"});
  if (t.tm_sec < 0 || t.tm_sec > 59) throw Error(ComponentRange{"second"});
  // The RTC is kept in UTC.
  auto date_time = make_date_time(
      y, m, static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour),
      static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec));
  // Every field was checked above.
  if (!date_time) throw Error(ComponentRange{"day"});
  return *date_time;
}

}  // namespace velk
