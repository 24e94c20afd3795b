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
