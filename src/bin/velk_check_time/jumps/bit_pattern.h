// SPDX-License-Identifier: Apache-2.0
// The bits of the RTC time fields of a set of check times: which bits all of
// them share, and which bits merged sets disagree on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "time/date_time.h"

namespace velk {

/// Field values of the first date-time (as in the kernel's RTC record: year
/// since 1900, month from 0), masks of the bits every pushed date-time shares,
/// and merge masks of the bits merged patterns agree on.
struct RtcTimeBitPattern {
  uint8_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t mask_year = 0xff;
  uint8_t mask_month = 0xff;
  uint8_t mask_day = 0xff;
  uint8_t mask_hour = 0xff;
  uint8_t mask_minute = 0xff;
  uint8_t mask_second = 0xff;
  uint8_t merge_mask_year = 0xff;
  uint8_t merge_mask_month = 0xff;
  uint8_t merge_mask_day = 0xff;
  uint8_t merge_mask_hour = 0xff;
  uint8_t merge_mask_minute = 0xff;
  uint8_t merge_mask_second = 0xff;

  friend bool operator==(const RtcTimeBitPattern&,
                         const RtcTimeBitPattern&) = default;
};

/// "year 1899 is before 1900", "year 2155 is 2155 or later", or nullopt for a
/// year a pattern can hold (1900 to 2154).
std::optional<std::string> bit_pattern_year_error(int32_t year);

/// The pattern of one date-time, from its own calendar fields. Throws Error
/// (TimeFormatError with the wording above) outside the years 1900 to 2154.
RtcTimeBitPattern bit_pattern_from(const DateTime& date_time);

/// The first year a pattern holds: its year field counts from it.
inline constexpr int32_t kPatternFirstYear = 1900;

/// Where rtc_field_bits puts each field: the day to the second in the order
/// DateTime holds them, so that they load as one word.
enum RtcFieldShift : int {
  kDayShift = 0,
  kHourShift = 8,
  kMinuteShift = 16,
  kSecondShift = 24,
  kMonthShift = 32,
  kYearShift = 40,
};

/// The six RTC field values of a date-time as the pattern holds them, one byte
/// each, so that the XOR of two gives every bit they differ in. Inline: the
/// report takes it of every sample.
inline uint64_t rtc_field_bits(const DateTime& t) {
  return uint64_t{t.day} << kDayShift | uint64_t{t.hour} << kHourShift |
         uint64_t{t.minute} << kMinuteShift |
         uint64_t{t.second} << kSecondShift |
         uint64_t{static_cast<uint8_t>(t.month - 1)} << kMonthShift |
         uint64_t{static_cast<uint8_t>(t.year - kPatternFirstYear)}
             << kYearShift;
}

/// Clears the mask bits set in `varying`, laid out as rtc_field_bits.
RtcTimeBitPattern clear_mask_bits(const RtcTimeBitPattern& pattern,
                                  uint64_t varying);

/// Clears the mask bits in which `date_time` differs from the first one.
RtcTimeBitPattern push(const RtcTimeBitPattern& pattern,
                       const DateTime& date_time);

/// Keeps the first pattern's values and masks; clears the merge mask bits in
/// which the two differ in value or in mask.
RtcTimeBitPattern merge(const RtcTimeBitPattern& first,
                        const RtcTimeBitPattern& other);

/// Six groups, most significant bit first: "01111100 0010 00001 01100 000000
/// 000101"; "-" merged patterns disagree, "_" the bit varies, else the bit.
std::string to_string(const RtcTimeBitPattern& pattern);

}  // namespace velk

/// The text form; any width or alignment asked for is ignored.
template <>
struct fmt::formatter<velk::RtcTimeBitPattern> {
  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <typename FormatContext>
  auto format(const velk::RtcTimeBitPattern& p, FormatContext& ctx) const {
    std::string text = velk::to_string(p);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
