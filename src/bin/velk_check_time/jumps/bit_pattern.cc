// SPDX-License-Identifier: Apache-2.0
#include "jumps/bit_pattern.h"

#include <fmt/format.h>

#include "error/error.h"

namespace velk {
namespace {

constexpr int32_t kFirstYear = 1900;
constexpr int32_t kEndYear = 2155;  // year - 1900 must fit eight bits

/// One RTC field's value, mask and merge mask.
struct FieldBits {
  uint8_t value;
  uint8_t mask;
  uint8_t merge_mask;
};

char write_bit(FieldBits field, int bit) {
  if (((field.merge_mask >> bit) & 1) == 0) return '-';
  if (((field.mask >> bit) & 1) == 0) return '_';
  return ((field.value >> bit) & 1) == 0 ? '0' : '1';
}

void append_bits(std::string& out, FieldBits field, int top_bit) {
  for (int bit = top_bit; bit >= 0; --bit) out += write_bit(field, bit);
}

/// The six RTC field values of a date-time; the year is cut to eight bits.
struct Fields {
  uint8_t year, month, day, hour, minute, second;
};

Fields fields_of(const DateTime& t) {
  return Fields{static_cast<uint8_t>(t.year - kFirstYear),
                static_cast<uint8_t>(t.month - 1),
                t.day,
                t.hour,
                t.minute,
                t.second};
}

uint8_t keep_equal(uint8_t mask, uint8_t a, uint8_t b) {
  return static_cast<uint8_t>(mask & ~(a ^ b));
}

uint8_t merge_mask(uint8_t mm_a, uint8_t mm_b, uint8_t v_a, uint8_t v_b,
                   uint8_t m_a, uint8_t m_b) {
  return static_cast<uint8_t>(mm_a & mm_b & ~((v_a ^ v_b) | (m_a ^ m_b)));
}

}  // namespace

std::optional<std::string> bit_pattern_year_error(int32_t year) {
  if (year < kFirstYear) return fmt::format("year {} is before 1900", year);
  if (year >= kEndYear) return fmt::format("year {} is 2155 or later", year);
  return std::nullopt;
}

RtcTimeBitPattern bit_pattern_from(const DateTime& date_time) {
  if (auto error = bit_pattern_year_error(date_time.year)) {
    throw Error(FormatFailure{*error});
  }
  Fields f = fields_of(date_time);
  RtcTimeBitPattern p;
  p.year = f.year;
  p.month = f.month;
  p.day = f.day;
  p.hour = f.hour;
  p.minute = f.minute;
  p.second = f.second;
  return p;
}

RtcTimeBitPattern push(const RtcTimeBitPattern& pattern,
                       const DateTime& date_time) {
  Fields g = fields_of(date_time);
  RtcTimeBitPattern p = pattern;
  p.mask_year = keep_equal(p.mask_year, p.year, g.year);
  p.mask_month = keep_equal(p.mask_month, p.month, g.month);
  p.mask_day = keep_equal(p.mask_day, p.day, g.day);
  p.mask_hour = keep_equal(p.mask_hour, p.hour, g.hour);
  p.mask_minute = keep_equal(p.mask_minute, p.minute, g.minute);
  p.mask_second = keep_equal(p.mask_second, p.second, g.second);
  return p;
}

RtcTimeBitPattern merge(const RtcTimeBitPattern& a,
                        const RtcTimeBitPattern& b) {
  RtcTimeBitPattern p = a;
  p.merge_mask_year = merge_mask(a.merge_mask_year, b.merge_mask_year, a.year,
                                 b.year, a.mask_year, b.mask_year);
  p.merge_mask_month = merge_mask(a.merge_mask_month, b.merge_mask_month,
                                  a.month, b.month, a.mask_month, b.mask_month);
  p.merge_mask_day = merge_mask(a.merge_mask_day, b.merge_mask_day, a.day,
                                b.day, a.mask_day, b.mask_day);
  p.merge_mask_hour = merge_mask(a.merge_mask_hour, b.merge_mask_hour, a.hour,
                                 b.hour, a.mask_hour, b.mask_hour);
  p.merge_mask_minute =
      merge_mask(a.merge_mask_minute, b.merge_mask_minute, a.minute, b.minute,
                 a.mask_minute, b.mask_minute);
  p.merge_mask_second =
      merge_mask(a.merge_mask_second, b.merge_mask_second, a.second, b.second,
                 a.mask_second, b.mask_second);
  return p;
}

std::string to_string(const RtcTimeBitPattern& p) {
  std::string out;
  out.reserve(39);
  append_bits(out, {p.year, p.mask_year, p.merge_mask_year}, 7);
  out += ' ';
  append_bits(out, {p.month, p.mask_month, p.merge_mask_month}, 3);
  out += ' ';
  append_bits(out, {p.day, p.mask_day, p.merge_mask_day}, 4);
  out += ' ';
  append_bits(out, {p.hour, p.mask_hour, p.merge_mask_hour}, 4);
  out += ' ';
  append_bits(out, {p.minute, p.mask_minute, p.merge_mask_minute}, 5);
  out += ' ';
  append_bits(out, {p.second, p.mask_second, p.merge_mask_second}, 5);
  return out;
}

}  // namespace velk
