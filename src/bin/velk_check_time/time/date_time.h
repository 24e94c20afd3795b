// SPDX-License-Identifier: Apache-2.0
// Date-times with a UTC offset over the years -9999 to 9999.
//
// A nanosecond std::chrono::time_point only spans 1678 to 2262, so a date-time
// keeps its calendar fields; <chrono>'s civil calendar does the arithmetic.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "time/duration.h"

namespace velk {

/// Unix seconds of -9999-01-01 00:00:00 UTC and 9999-12-31 23:59:59 UTC.
inline constexpr int64_t kMinUnixSeconds = -377'705'116'800;
inline constexpr int64_t kMaxUnixSeconds = 253'402'300'799;

/// An offset from UTC in seconds; the printed hours, minutes and seconds all
/// take its sign. The parser accepts up to 25:59:59 either way.
struct UtcOffset {
  int32_t total_seconds = 0;

  friend bool operator==(const UtcOffset&, const UtcOffset&) = default;
};

/// A proleptic Gregorian date and time of day at a UTC offset. Build it with
/// make_date_time, which checks every field; compare it by the instant. The
/// fields fill 16 bytes, so that the jump search's samples stay small.
struct DateTime {
  int16_t year = 1970;      ///< -9999 to 9999
  uint8_t month = 1;        ///< 1 to 12
  uint8_t day = 1;          ///< 1 to the length of the month
  uint8_t hour = 0;         ///< 0 to 23
  uint8_t minute = 0;       ///< 0 to 59
  uint8_t second = 0;       ///< 0 to 59, no leap second
  uint32_t nanosecond = 0;  ///< 0 to 999,999,999
  UtcOffset offset;

  /// Same instant, whatever the offsets.
  friend bool operator==(const DateTime& a, const DateTime& b);
  friend std::strong_ordering operator<=>(const DateTime& a, const DateTime& b);
};

/// The fields from the year down to the second as one number that orders as
/// they do, so that date-times at one offset compare without the calendar.
constexpr uint64_t field_order_key(const DateTime& t) {
  return uint64_t{static_cast<uint16_t>(t.year + 10000)} << 40 |
         uint64_t{t.month} << 32 | uint64_t{t.day} << 24 |
         uint32_t{t.hour} << 16 | uint32_t{t.minute} << 8 | t.second;
}

/// The order of the instants of date-times at different offsets.
std::strong_ordering compare_instants(const DateTime& a, const DateTime& b);

inline bool operator==(const DateTime& a, const DateTime& b) {
  if (a.offset == b.offset) {
    return field_order_key(a) == field_order_key(b) &&
           a.nanosecond == b.nanosecond;
  }
  return compare_instants(a, b) == 0;
}

inline std::strong_ordering operator<=>(const DateTime& a, const DateTime& b) {
  if (a.offset == b.offset) {
    if (auto c = field_order_key(a) <=> field_order_key(b); c != 0) return c;
    return a.nanosecond <=> b.nanosecond;
  }
  return compare_instants(a, b);
}

/// 1970-01-01 00:00:00 UTC.
inline constexpr DateTime kUnixEpoch{};

/// The date-time of these fields, or nullopt when one is out of range.
std::optional<DateTime> make_date_time(int32_t year, unsigned month,
                                       unsigned day, unsigned hour,
                                       unsigned minute, unsigned second,
                                       uint32_t nanosecond = 0,
                                       UtcOffset offset = {});

/// An instant as whole seconds since the Unix epoch (floor) and nanoseconds
/// into that second. It orders as the date-times it stands for do, and takes
/// no calendar to compare, subtract or move.
struct Instant {
  int64_t seconds = 0;
  uint32_t nanosecond = 0;  ///< 0 to 999,999,999

  friend auto operator<=>(const Instant&, const Instant&) = default;
  // Spelled out: the defaulted three-way form costs the jump search a
  // strong_ordering per comparison, and it compares instants at every step.
  friend constexpr bool operator<(const Instant& a, const Instant& b) {
    return a.seconds < b.seconds ||
           (a.seconds == b.seconds && a.nanosecond < b.nanosecond);
  }
  friend constexpr bool operator>(const Instant& a, const Instant& b) {
    return b < a;
  }
  friend constexpr bool operator<=(const Instant& a, const Instant& b) {
    return !(b < a);
  }
  friend constexpr bool operator>=(const Instant& a, const Instant& b) {
    return !(a < b);
  }
};

/// The instant of t, whatever its offset.
Instant instant_of(const DateTime& t);

/// The date-time of the instant at UTC; nullopt outside the range.
std::optional<DateTime> date_time_at(Instant instant);

/// The exact duration from b to a, positive when a is later.
inline SignedDuration operator-(Instant a, Instant b) {
  // Instants lie within a few 10^11 seconds of the epoch. The search's are
  // mostly whole seconds, which need no carry.
  if (a.nanosecond == b.nanosecond) {
    return SignedDuration{a.seconds - b.seconds, 0};
  }
  return *make_duration(a.seconds - b.seconds,
                        int64_t{a.nanosecond} - int64_t{b.nanosecond});
}

/// The instant d later (earlier if d is negative). No range check.
inline Instant operator+(Instant instant, SignedDuration d) {
  int64_t ns = int64_t{instant.nanosecond} + d.nanoseconds;  // -1e9 < ns < 2e9
  int64_t carry = ns < 0 ? -1 : ns >= kNanosPerSecond ? 1 : 0;
  return Instant{instant.seconds + d.seconds + carry,
                 static_cast<uint32_t>(ns - carry * kNanosPerSecond)};
}

/// Days in that month of that year; 0 for a month that is not 1 to 12.
inline unsigned days_in_month(int32_t year, unsigned month) {
  if (month < 1 || month > 12) return 0;
  if (month == 2) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0) ? 29 : 28;
  }
  // 31 days from January on in odd months, from August on in even ones.
  return 30 + ((month + month / 8) & 1);
}

/// Whole seconds of the instant since the Unix epoch (floor), at UTC.
int64_t unix_seconds(const DateTime& t);

/// a - b through the day counts of both; operator- takes it where the dates
/// differ.
SignedDuration difference_across_dates(const DateTime& a, const DateTime& b);

/// The exact duration from b to a, positive when a is later. Always fits.
inline SignedDuration operator-(const DateTime& a, const DateTime& b) {
  // On one date the calendar cancels out.
  if (a.year != b.year || a.month != b.month || a.day != b.day) {
    return difference_across_dates(a, b);
  }
  auto clock_seconds = [](const DateTime& t) {
    return int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 + t.second -
           t.offset.total_seconds;
  };
  return *make_duration(clock_seconds(a) - clock_seconds(b),
                        int64_t{a.nanosecond} - int64_t{b.nanosecond});
}

/// t moved by d, at t's offset; nullopt outside the date-time range.
std::optional<DateTime> checked_add(const DateTime& t, SignedDuration d);

/// The same instant written at UTC.
DateTime to_utc(const DateTime& t);

/// The epoch plus that many seconds, at UTC; nullopt outside the range.
std::optional<DateTime> date_time_from_unix_seconds(int64_t seconds);

/// The epoch plus that many microseconds, at UTC. Throws Error
/// (TimestampConversionError, component "timestamp") beyond 9999-12-31
/// 23:59:59.999999.
DateTime date_time_from_unix_micros(uint64_t micros);

/// The system's real-time clock, to the nanosecond, at UTC.
DateTime now_utc();

/// "2024-03-05 7:04:09.0 +00:00:00", "-0044-03-15 12:00:00.5 -00:30:00".
std::string to_string(const DateTime& t);

}  // namespace velk

/// Formats a date-time in its text form; width, fill and alignment apply to
/// the whole text.
template <>
struct fmt::formatter<velk::DateTime> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const velk::DateTime& t, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(velk::to_string(t), ctx);
  }
};
