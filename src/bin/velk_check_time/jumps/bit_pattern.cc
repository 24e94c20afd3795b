// SPDX-License-Identifier: Apache-2.0
#include "jumps/bit_pattern.h"

#include <fmt/format.h>

#include "error/error.h"

namespace velk {
namespace {

// Tracks which bits of the RTC's date and time fields stay constant over a series of times, and
// draws the result as text. A pattern starts from one date-time; push() clears the mask bits in
// which later ones differ, and merge() clears the merge mask bits in which two patterns disagree.
// Fields are compared in the packed layout of rtc_field_bits and unpacked through the same shifts,
// so both sides must agree on that layout. to_string() reads the value and the two masks together.
constexpr int32_t kEndYear = 2155;  // year - 1900 must fit eight bits

/// One RTC field's value, mask and merge mask.
struct FieldBits {
  uint8_t value;
  uint8_t mask;
  uint8_t merge_mask;
};

// The merge mask is tested first, so a disagreement between patterns hides whatever the mask says.
// For the low three bits, value 101, mask 110 and merge mask 011 come out as "-0_".
char write_bit(FieldBits field, int bit) {
  if (((field.merge_mask >> bit) & 1) == 0) return '-';
  if (((field.mask >> bit) & 1) == 0) return '_';
  return ((field.value >> bit) & 1) == 0 ? '0' : '1';
}

void append_bits(std::string& out, FieldBits field, int top_bit) {
  for (int bit = top_bit; bit >= 0; --bit) out += write_bit(field, bit);
}

/// The byte of `bits` (laid out as rtc_field_bits) at `shift`.
uint8_t field_at(uint64_t bits, RtcFieldShift shift) {
  // The cast keeps the low eight bits, which drops the fields packed above this one.
  return static_cast<uint8_t>(bits >> shift);
}

/// The pattern's own field values, laid out as rtc_field_bits.
uint64_t value_bits(const RtcTimeBitPattern& p) {
  // Each byte is widened before its shift, since a shift done in int could lose the high fields.
  return uint64_t{p.day} << kDayShift | uint64_t{p.hour} << kHourShift |
         uint64_t{p.minute} << kMinuteShift |
         uint64_t{p.second} << kSecondShift | uint64_t{p.month} << kMonthShift |
         uint64_t{p.year} << kYearShift;
}

uint8_t clear_bits(uint8_t mask, uint8_t bits) {
  return static_cast<uint8_t>(mask & ~bits);
}

uint8_t merge_mask(uint8_t mm_a, uint8_t mm_b, uint8_t v_a, uint8_t v_b,
                   uint8_t m_a, uint8_t m_b) {
  // A bit survives only if it is set in both merge masks and both value and mask agree. With all
  // masks full, values 0101 and 0100 clear bit 0 and keep the rest.
  return static_cast<uint8_t>(mm_a & mm_b & ~((v_a ^ v_b) | (m_a ^ m_b)));
}

}  // namespace

std::optional<std::string> bit_pattern_year_error(int32_t year) {
  if (year < kPatternFirstYear)
    return fmt::format("year {} is before 1900", year);
  // The bound is exclusive, so 2154 is the last year accepted.
  if (year >= kEndYear) return fmt::format("year {} is 2155 or later", year);
  return std::nullopt;
}

RtcTimeBitPattern bit_pattern_from(const DateTime& date_time) {
  // Checked before packing, so an unsupported year throws instead of being cut down to eight bits.
  if (auto error = bit_pattern_year_error(date_time.year)) {
    throw Error(FormatFailure{*error});
  }
  uint64_t bits = rtc_field_bits(date_time);
  RtcTimeBitPattern p;
  p.year = field_at(bits, kYearShift);
  p.month = field_at(bits, kMonthShift);
  p.day = field_at(bits, kDayShift);
  p.hour = field_at(bits, kHourShift);
  p.minute = field_at(bits, kMinuteShift);
  p.second = field_at(bits, kSecondShift);
  return p;
}

RtcTimeBitPattern clear_mask_bits(const RtcTimeBitPattern& pattern,
                                  uint64_t varying) {
  RtcTimeBitPattern p = pattern;
  p.mask_year = clear_bits(p.mask_year, field_at(varying, kYearShift));
  p.mask_month = clear_bits(p.mask_month, field_at(varying, kMonthShift));
  p.mask_day = clear_bits(p.mask_day, field_at(varying, kDayShift));
  p.mask_hour = clear_bits(p.mask_hour, field_at(varying, kHourShift));
  p.mask_minute = clear_bits(p.mask_minute, field_at(varying, kMinuteShift));
  p.mask_second = clear_bits(p.mask_second, field_at(varying, kSecondShift));
  return p;
}

RtcTimeBitPattern push(const RtcTimeBitPattern& pattern,
                       const DateTime& date_time) {
  // XOR sets exactly the bits that differ from the pattern's first value, which itself stays as it
  // was. Cleared mask bits never come back: a field going from 4 to 5 loses bit 0 for good, even
  // if 4 returns.
  return clear_mask_bits(pattern,
                         value_bits(pattern) ^ rtc_field_bits(date_time));
}

RtcTimeBitPattern merge(const RtcTimeBitPattern& a,
                        const RtcTimeBitPattern& b) {
  // Values and masks are taken from `a`; where `b` differs, the cleared merge mask keeps those
  // bits from being shown.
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
  // 34 bits (8 + 4 + 5 + 5 + 6 + 6) and five spaces.
  out.reserve(39);
  // The last argument is the top bit's index, not a width: 7 writes eight characters.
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
