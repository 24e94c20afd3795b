// SPDX-License-Identifier: Apache-2.0
#include "time/date_time.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "error/error.h"

namespace velk {
namespace {

namespace chr = std::chrono;

// Moves date-times between calendar fields at an offset and whole seconds since the Unix epoch.
// local_seconds reads the fields as if at UTC, unix_seconds takes the offset off, and fields_of
// goes back from seconds to fields without a range check of its own. The functions that take a
// caller's seconds, microseconds or duration therefore check the range before they call it.
// Nanoseconds travel beside the seconds, since an offset is in whole seconds and leaves them as
// they are.
constexpr int64_t kSecondsPerDay = 86'400;
constexpr int32_t kMaxOffsetSeconds = 25 * 3600 + 59 * 60 + 59;
// kMaxUnixSeconds and 999,999 microseconds: the last microsecond of the year 9999.
constexpr uint64_t kMaxUnixMicros = 253'402'300'799'999'999;

// C++ division rounds towards zero, which would put second -1 on day 0. The floor puts it on day
// -1, with second 86,399 of that day left over.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t second_of_day(const DateTime& t) {
  return int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 + t.second;
}

// Seconds since the epoch of the fields read as if they were at UTC.
int64_t local_seconds(const DateTime& t) {
  chr::sys_days days{chr::year{t.year} / chr::month{t.month} / chr::day{t.day}};
  return int64_t{days.time_since_epoch().count()} * kSecondsPerDay +
         second_of_day(t);
}

// `seconds` is the second of the day, 0 to 86,399.
void set_time_of_day(DateTime& t, int64_t seconds) {
  t.hour = static_cast<uint8_t>(seconds / 3600);
  t.minute = static_cast<uint8_t>(seconds / 60 % 60);
  t.second = static_cast<uint8_t>(seconds % 60);
}

// The fields of `seconds` since the epoch, at `offset`. Any int64 of a range
// a little wider than the calendar's gives valid fields.
DateTime fields_of(int64_t seconds, uint32_t nanosecond, UtcOffset offset) {
  int64_t days = floor_div(seconds, kSecondsPerDay);
  chr::year_month_day ymd{chr::sys_days{chr::days{days}}};
  DateTime t;
  t.year = static_cast<int16_t>(static_cast<int>(ymd.year()));
  t.month = static_cast<uint8_t>(static_cast<unsigned>(ymd.month()));
  t.day = static_cast<uint8_t>(static_cast<unsigned>(ymd.day()));
  // The floored day keeps this in 0 to 86,399 for times before the epoch too, as set_time_of_day
  // needs.
  set_time_of_day(t, seconds - days * kSecondsPerDay);
  t.nanosecond = nanosecond;
  t.offset = offset;
  return t;
}

}  // namespace

std::strong_ordering compare_instants(const DateTime& a, const DateTime& b) {
  if (auto c = unix_seconds(a) <=> unix_seconds(b); c != 0) return c;
  return a.nanosecond <=> b.nanosecond;
}

std::optional<DateTime> make_date_time(int32_t year, unsigned month,
                                       unsigned day, unsigned hour,
                                       unsigned minute, unsigned second,
                                       uint32_t nanosecond, UtcOffset offset) {
  // The wide parameters are checked before the narrowing casts below, where a month of 257 would
  // wrap to 1.
  if (year < -9999 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59 || nanosecond > 999'999'999 ||
      offset.total_seconds < -kMaxOffsetSeconds ||
      offset.total_seconds > kMaxOffsetSeconds) {
    return std::nullopt;
  }
  DateTime t;
  t.year = static_cast<int16_t>(year);
  t.month = static_cast<uint8_t>(month);
  t.day = static_cast<uint8_t>(day);
  t.hour = static_cast<uint8_t>(hour);
  t.minute = static_cast<uint8_t>(minute);
  t.second = static_cast<uint8_t>(second);
  t.nanosecond = nanosecond;
  t.offset = offset;
  return t;
}

int64_t unix_seconds(const DateTime& t) {
  return local_seconds(t) - t.offset.total_seconds;
}

Instant instant_of(const DateTime& t) {
  return Instant{unix_seconds(t), t.nanosecond};
}

std::optional<DateTime> date_time_at(Instant instant) {
  std::optional<DateTime> t = date_time_from_unix_seconds(instant.seconds);
  if (t) t->nanosecond = instant.nanosecond;
  return t;
}

SignedDuration difference_across_dates(const DateTime& a, const DateTime& b) {
  // Both instants lie within a few 10^11 seconds of the epoch.
  return *make_duration(unix_seconds(a) - unix_seconds(b),
                        int64_t{a.nanosecond} - int64_t{b.nanosecond});
}

std::optional<DateTime> checked_add(const DateTime& t, SignedDuration d) {
  // The result keeps t's offset, so the calendar range applies to its fields
  // as written at that offset.
  int64_t ns = int64_t{t.nanosecond} + d.nanoseconds;  // -1e9 < ns < 2e9
  int64_t carry = 0;
  if (ns < 0) {
    // Borrows a second: 0 ns moved by -1 ns gives 999,999,999 ns and a carry of -1.
    ns += kNanosPerSecond;
    carry = -1;
  } else if (ns >= kNanosPerSecond) {
    ns -= kNanosPerSecond;
    carry = 1;
  }
  // Within the same day only the clock fields change.
  if (d.seconds > -kSecondsPerDay && d.seconds < kSecondsPerDay) {
    // With d under a day either way, this sum cannot overflow.
    int64_t second = second_of_day(t) + d.seconds + carry;
    if (second >= 0 && second < kSecondsPerDay) {
      DateTime r = t;
      set_time_of_day(r, second);
      r.nanosecond = static_cast<uint32_t>(ns);
      return r;
    }
  }
  int64_t seconds = 0;
  // A duration near the int64 limits can overflow the sum, so that is caught before the range
  // check.
  if (__builtin_add_overflow(local_seconds(t), d.seconds, &seconds) ||
      __builtin_add_overflow(seconds, carry, &seconds)) {
    return std::nullopt;
  }
  // These are local seconds, so 9999-12-31 22:00 at -05:00 plus an hour is still accepted, though
  // at UTC it falls in the year 10000.
  if (seconds < kMinUnixSeconds || seconds > kMaxUnixSeconds) {
    return std::nullopt;
  }
  return fields_of(seconds, static_cast<uint32_t>(ns), t.offset);
}

DateTime to_utc(const DateTime& t) {
  if (t.offset.total_seconds == 0) return t;
  return fields_of(unix_seconds(t), t.nanosecond, UtcOffset{});
}

std::optional<DateTime> date_time_from_unix_seconds(int64_t seconds) {
  if (seconds < kMinUnixSeconds || seconds > kMaxUnixSeconds) {
    return std::nullopt;
  }
  return fields_of(seconds, 0, UtcOffset{});
}

DateTime date_time_from_unix_micros(uint64_t micros) {
  if (micros > kMaxUnixMicros) throw Error(ComponentRange{"timestamp"});
  return fields_of(static_cast<int64_t>(micros / 1'000'000),
                   static_cast<uint32_t>(micros % 1'000'000 * 1000),
                   UtcOffset{});
}

DateTime now_utc() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  auto t = date_time_from_unix_seconds(ts.tv_sec);
  if (!t) throw Error(ComponentRange{"timestamp"});
  t->nanosecond = static_cast<uint32_t>(ts.tv_nsec);
  return *t;
}

std::string to_string(const DateTime& t) {
  std::string out;
  // The sign is written apart from the padded magnitude, because {:04} counts a minus in its
  // width: -44 would come out as -044, not -0044.
  if (t.year < 0) out += '-';
  // One sign covers the whole offset: -1,800 s has zero hours, so a sign taken from the hours
  // would be lost in -00:30:00.
  int64_t offset = t.offset.total_seconds;
  char offset_sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;

  // Nine digits of the fraction, trailing zeros dropped but one kept.
  std::string fraction = fmt::format("{:09}", t.nanosecond);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();

  fmt::format_to(std::back_inserter(out),
                 "{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}",
                 t.year < 0 ? -int64_t{t.year} : int64_t{t.year},
                 unsigned{t.month}, unsigned{t.day}, unsigned{t.hour},
                 unsigned{t.minute}, unsigned{t.second}, fraction, offset_sign,
                 offset / 3600, offset / 60 % 60, offset % 60);
  return out;
}

}  // namespace velk
