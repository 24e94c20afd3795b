// SPDX-License-Identifier: Apache-2.0
#include "cli/args.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace velk {
namespace {

// ---- Durations
// ----------------------------------------------------------------

using u128 = unsigned __int128;

constexpr uint64_t kNsPerSecond = 1'000'000'000;

/// A time unit of the duration syntax: every name it goes by and its length.
struct TimeUnit {
  std::array<std::string_view, 5> names;  ///< unused slots are empty
  uint64_t nanoseconds;
};

// Names are matched exactly and case-sensitively: "M" is a month, "m" a
// minute. A month and a year are fixed numbers of seconds.
constexpr std::array<TimeUnit, 10> kTimeUnits{{
    {{"nanos", "nsec", "ns"}, 1},
    {{"usec", "us", "\u00b5s"}, 1'000},
    {{"millis", "msec", "ms"}, 1'000'000},
    {{"seconds", "second", "secs", "sec", "s"}, kNsPerSecond},
    {{"minutes", "minute", "min", "mins", "m"}, 60 * kNsPerSecond},
    {{"hours", "hour", "hr", "hrs", "h"}, 3'600 * kNsPerSecond},
    {{"days", "day", "d"}, 86'400 * kNsPerSecond},
    {{"weeks", "week", "wk", "wks", "w"}, 604'800 * kNsPerSecond},
    {{"months", "month", "M"}, 2'630'016 * kNsPerSecond},
    {{"years", "year", "yr", "yrs", "y"}, 31'557'600 * kNsPerSecond},
}};

/// The largest duration, 2^64 - 1 s and 999,999,999 ns, in nanoseconds.
constexpr u128 kMaxTotalNs =
    static_cast<u128>(UINT64_MAX) * kNsPerSecond + (kNsPerSecond - 1);

std::optional<uint64_t> unit_length(std::string_view name) {
  for (const TimeUnit& unit : kTimeUnits) {
    for (std::string_view n : unit.names) {
      if (!n.empty() && n == name) return unit.nanoseconds;
    }
  }
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 1 to `max_digits` decimal digits and nothing else (no sign, no blank).
std::optional<unsigned> plain_digits(std::string_view text, size_t max_digits) {
  if (text.empty() || text.size() > max_digits ||
      !std::all_of(text.begin(), text.end(), is_digit)) {
    return std::nullopt;
  }
  unsigned n = 0;
  for (char c : text) n = n * 10 + static_cast<unsigned>(c - '0');
  return n;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool ends_unit_name(char c) {
  return is_blank(c) || is_digit(c) || c == '+' || c == '-';
}

/// The decimal number whole.fraction times `length` nanoseconds, truncated to
/// whole nanoseconds and capped at kMaxTotalNs. Exact for any number of digits:
/// the digits are multiplied as a decimal string and the fraction's places
/// dropped from the product.
u128 scaled_nanoseconds(std::string_view whole, std::string_view fraction,
                        uint64_t length) {
  std::string digits;
  digits.reserve(whole.size() + fraction.size());
  digits.append(whole);
  digits.append(fraction);

  // Product digits, least significant first. digit * length + carry stays
  // below 10 * 2^55 + 2^55, far inside 64 bits.
  std::string product;
  uint64_t carry = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    uint64_t v = static_cast<uint64_t>(*it - '0') * length + carry;
    product.push_back(static_cast<char>('0' + v % 10));
    carry = v / 10;
  }
  while (carry != 0) {
    product.push_back(static_cast<char>('0' + carry % 10));
    carry /= 10;
  }

  // The integer part: all but the last fraction.size() digits.
  u128 ns = 0;
  for (size_t i = product.size(); i > fraction.size(); --i) {
    ns = ns * 10 + static_cast<u128>(product[i - 1] - '0');
    if (ns > kMaxTotalNs) return kMaxTotalNs;
  }
  return ns;
}

ValueError duration_error(std::string_view cause) {
  return ValueError{fmt::format("invalid duration: {}", cause)};
}

ValueError syntax_error(std::string_view reason, size_t column) {
  return duration_error(
      fmt::format("Syntax error: {} at column {}", reason, column));
}

ValueError invalid_input(std::string_view rest) {
  return duration_error(fmt::format("Invalid input: {}", rest));
}

// ---- Date-times
// -----------------------------------------------------------------

/// Reads the fixed-width date-time format from left to right.
struct DateTimeReader {
  std::string_view text;
  size_t pos = 0;

  bool at_end() const { return pos >= text.size(); }

  std::optional<ValueError> literal(char c) {
    if (at_end() || text[pos] != c) {
      return ValueError{"a character literal was not valid"};
    }
    ++pos;
    return std::nullopt;
  }

  /// Exactly `width` digits whose value lies in [low, high].
  std::variant<unsigned, ValueError> number(std::string_view component,
                                            size_t width, unsigned low,
                                            unsigned high) {
    unsigned value = 0;
    for (size_t i = 0; i < width; ++i) {
      if (at_end() || !is_digit(text[pos])) return bad(component);
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    if (value < low || value > high) return bad(component);
    return value;
  }

  static ValueError bad(std::string_view component) {
    return ValueError{
        fmt::format("the '{}' component could not be parsed", component)};
  }
};

}  // namespace

std::variant<UnsignedDuration, ValueError> parse_human_duration(
    std::string_view text) {
  if (text.empty()) return duration_error("Empty input");

  const size_t end = text.size();
  size_t pos = 0;
  u128 total = 0;
  while (pos < end) {
    // One group: [sign] number [blanks] [unit].
    const size_t group_start = pos;
    bool negative = false;
    if (text[pos] == '+' || text[pos] == '-') {
      negative = text[pos] == '-';
      ++pos;
      if (pos == end) {
        return syntax_error("Unexpected end of input. Sign without a number",
                            pos);
      }
    }
    const size_t whole_start = pos;
    while (pos < end && is_digit(text[pos])) ++pos;
    std::string_view whole = text.substr(whole_start, pos - whole_start);
    std::string_view fraction;
    if (pos < end && text[pos] == '.') {
      const size_t point = pos;
      ++pos;
      const size_t fraction_start = pos;
      while (pos < end && is_digit(text[pos])) ++pos;
      fraction = text.substr(fraction_start, pos - fraction_start);
      if (whole.empty() && fraction.empty()) {
        return syntax_error(
            "Either the whole number part or the fraction must be present",
            point);
      }
    } else if (whole.empty()) {
      // Neither digit nor point: a word, a blank, a stray character; a sign
      // not followed by a number counts with it.
      return invalid_input(text.substr(group_start));
    }
    if (pos < end && (text[pos] == 'e' || text[pos] == 'E')) {
      return syntax_error("No exponent allowed", pos);
    }

    // Blanks may stand between a number and its unit; when what follows
    // them is no unit, they separated this group from the next one.
    const size_t blanks_start = pos;
    while (pos < end && is_blank(text[pos])) ++pos;
    if (pos == end && pos != blanks_start) {
      return syntax_error("Input may not end with a delimiter", blanks_start);
    }
    size_t name_end = pos;
    while (name_end < end && !ends_unit_name(text[name_end])) ++name_end;
    // Without a unit name the group counts seconds, and a name that is no
    // unit starts the next group, which refuses it ("5x") unless it is a
    // number itself ("1.2.3" is 1.2 s and .3 s).
    uint64_t length = kNsPerSecond;
    if (auto unit = unit_length(text.substr(pos, name_end - pos))) {
      length = *unit;
      pos = name_end;
    }

    // After a unit: the end, a digit or sign that starts the next group at
    // once, or a blank run before it.
    const size_t separator_start = pos;
    while (pos < end && is_blank(text[pos])) ++pos;
    if (pos == end && pos != separator_start) {
      return syntax_error("Input may not end with a delimiter",
                          separator_start);
    }

    // The group's value is judged once its syntax has passed.
    const u128 value = scaled_nanoseconds(whole, fraction, length);
    if (negative && value != 0) return duration_error("Number was negative");
    total = value > kMaxTotalNs - total ? kMaxTotalNs : total + value;
  }
  return UnsignedDuration{static_cast<uint64_t>(total / kNsPerSecond),
                          static_cast<uint32_t>(total % kNsPerSecond)};
}

std::variant<DateTime, ValueError> parse_offset_date_time(
    std::string_view text) {
  // First the text must match the format from left to right; only then are
  // the day of the month and a leap second judged, which need the whole date.
  DateTimeReader r{text};
  int year_sign = 1;
  if (!r.at_end() && (text[0] == '+' || text[0] == '-')) {
    year_sign = text[0] == '-' ? -1 : 1;
    ++r.pos;
  }
  struct Step {
    char separator_before;  ///< '\0' for none
    std::string_view component;
    size_t digits;
    unsigned low, high;
  };
  // The offset hour's sign is read between the blank and its digits. A
  // second of 60 gets past here and is refused below.
  constexpr Step kSteps[] = {
      {'\0', "year", 4, 0, 9999},       {'-', "month", 2, 1, 12},
      {'-', "day", 2, 1, 31},           {' ', "hour", 2, 0, 23},
      {':', "minute", 2, 0, 59},        {':', "second", 2, 0, 60},
      {' ', "offset hour", 2, 0, 25},   {':', "offset minute", 2, 0, 59},
      {':', "offset second", 2, 0, 59},
  };
  std::array<unsigned, 9> values{};
  int offset_sign = 1;
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    const Step& step = kSteps[i];
    if (step.separator_before != '\0') {
      if (auto m = r.literal(step.separator_before)) return *m;
    }
    if (step.component == "offset hour") {
      if (r.at_end() || (text[r.pos] != '+' && text[r.pos] != '-')) {
        return DateTimeReader::bad(step.component);
      }
      offset_sign = text[r.pos] == '-' ? -1 : 1;
      ++r.pos;
    }
    auto v = r.number(step.component, step.digits, step.low, step.high);
    if (auto* m = std::get_if<ValueError>(&v)) return *m;
    values[i] = std::get<unsigned>(v);
  }
  if (!r.at_end()) {
    return ValueError{
        "unexpected trailing characters; the end of input was expected"};
  }

  const int32_t year = year_sign * static_cast<int32_t>(values[0]);
  if (values[2] > days_in_month(year, values[1])) {
    return ValueError{"day was not in range"};
  }
  if (values[5] == 60) return ValueError{"second was not in range"};
  const int32_t offset =
      offset_sign *
      static_cast<int32_t>(values[6] * 3600 + values[7] * 60 + values[8]);
  // Every field has been checked above.
  DateTime t;
  t.year = year;
  t.month = static_cast<uint8_t>(values[1]);
  t.day = static_cast<uint8_t>(values[2]);
  t.hour = static_cast<uint8_t>(values[3]);
  t.minute = static_cast<uint8_t>(values[4]);
  t.second = static_cast<uint8_t>(values[5]);
  t.offset = UtcOffset{offset};
  return t;
}

std::variant<BucketLabels, ValueError> parse_bucket_labels(
    std::string_view text) {
  if (text == "lowest-theoretical") return BucketLabels::LowestTheoretical;
  if (text == "lowest-occurring") return BucketLabels::LowestOccurring;
  return ValueError{fmt::format("Unexpected value: {}", text)};
}

std::variant<OutputOrder, ValueError> parse_output_order(
    std::string_view text) {
  if (text == "check-time") return OutputOrder::CheckTime;
  if (text == "offset") return OutputOrder::Offset;
  return ValueError{fmt::format("invalid output order: {}", text)};
}

std::variant<int, ValueError> parse_sample_count(std::string_view text) {
  // One digit at most: a leading zero, a sign or a blank is refused too.
  if (text.size() == 1 && text[0] >= '1' && text[0] <= '0' + kMaxSamples) {
    return text[0] - '0';
  }
  return ValueError{
      fmt::format("not a whole number from 1 to {}", kMaxSamples)};
}

std::variant<int, ValueError> parse_stratum(std::string_view text) {
  // No leading zero, as for the sample count.
  const std::optional<unsigned> value =
      text.starts_with('0') ? std::nullopt : plain_digits(text, 2);
  if (value && *value <= kMaxStratum) return static_cast<int>(*value);
  return ValueError{fmt::format("not a whole number from 1 to {}", kMaxStratum)};
}

std::variant<TimeDaemon, ValueError> parse_time_daemon(std::string_view text) {
  if (text == "auto") return TimeDaemon::Auto;
  if (text == "chronyd") return TimeDaemon::Chronyd;
  if (text == "timesyncd") return TimeDaemon::Timesyncd;
  return ValueError{"not one of auto, chronyd, timesyncd"};
}

std::variant<unsigned, ValueError> parse_source_count(std::string_view text) {
  if (const std::optional<unsigned> n = plain_digits(text, 3)) return *n;
  return ValueError{"not a whole number from 0 to 999"};
}

}  // namespace velk
