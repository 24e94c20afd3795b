// SPDX-License-Identifier: Apache-2.0
#include "checks/perfdata.h"

#include <charconv>
#include <utility>

namespace velk {
namespace {

// to_chars writes the C locale's digits whatever the global locale is.
void append_decimal(std::string& out, uint64_t value) {
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // 20 digits hold any 64-bit value
  // to_chars writes no terminating NUL, so the end pointer gives the length.
  out.append(digits, end);
}

}  // namespace

std::string perfdata_seconds(SignedDuration d) {
  std::string out;
  // The sign comes from the whole duration, because the seconds of -0.000049619 are 0 and could
  // not show it.
  if (is_negative(d)) out += '-';
  // The magnitude is unsigned, so INT64_MIN seconds, whose negation does not fit in int64_t, still
  // print right.
  append_decimal(out, magnitude(d.seconds));
  uint64_t ns = magnitude(d.nanoseconds);
  if (ns == 0) return out;
  // Nine fraction digits, then the trailing zeros dropped; ns != 0 keeps one.
  char fraction[9];
  // Filled from the last digit to the first, which keeps the leading zeros: 49619 ns becomes
  // "000049619", a fraction of .000049619.
  for (int i = 8; i >= 0; --i, ns /= 10) {
    fraction[i] = static_cast<char>('0' + ns % 10);
  }
  int length = 9;
  while (fraction[length - 1] == '0') --length;
  out += '.';
  out.append(fraction, length);
  return out;
}

Perfdatum seconds_datum(std::string label, SignedDuration value,
                        SignedDuration warn, SignedDuration crit) {
  return Perfdatum{std::move(label),
                   perfdata_seconds(value),
                   "s",
                   perfdata_seconds(warn),
                   perfdata_seconds(crit),
                   {},
                   {}};
}

Perfdatum seconds_datum(std::string label, SignedDuration value) {
  return Perfdatum{
      std::move(label), perfdata_seconds(value), "s", {}, {}, {}, {}};
}

Perfdatum limited_seconds_datum(std::string label, SignedDuration value,
                                std::optional<SignedDuration> limit) {
  Perfdatum datum = seconds_datum(std::move(label), value);
  // `warn` stays empty; perfdata_text still writes its semicolon, which gives ";;5" for a limit of
  // 5 s.
  if (limit) datum.crit = perfdata_seconds(*limit);
  return datum;
}

Perfdatum count_datum(std::string label, uint64_t value) {
  std::string text;
  append_decimal(text, value);
  return Perfdatum{std::move(label), std::move(text), {}, {}, {}, {}, {}};
}

Perfdatum count_datum(std::string label, uint64_t value, uint64_t min,
                      uint64_t max) {
  Perfdatum datum = count_datum(std::move(label), value);
  // The datum from the overload above has empty bounds, so appending sets them.
  append_decimal(datum.min, min);
  append_decimal(datum.max, max);
  return datum;
}

// The fields after the value are told apart by position, so an empty one still needs its semicolon
// when a later one follows. Each `continue` ends a pair once nothing is left to write: a count of
// 2 from 0 to 3 runs to the end as "answered=2;;;0;3".
std::string perfdata_text(std::span<const Perfdatum> data) {
  std::string out;
  for (const Perfdatum& datum : data) {
    if (!out.empty()) out += ' ';
    out += datum.label;
    out += '=';
    out += datum.value;
    out += datum.unit;
    // One bound is enough to make both positions appear.
    const bool range = !datum.min.empty() || !datum.max.empty();
    if (datum.warn.empty() && datum.crit.empty() && !range) continue;
    out += ';';
    out += datum.warn;
    if (datum.crit.empty() && !range) continue;
    out += ';';
    out += datum.crit;
    if (!range) continue;
    out += ';';
    out += datum.min;
    out += ';';
    out += datum.max;
  }
  return out;
}

std::string with_perfdata(std::string status_line,
                          std::span<const Perfdatum> data) {
  // Without data the bar is left out too, so the line does not end in an empty perfdata part.
  if (data.empty()) return status_line;
  status_line += '|';
  status_line += perfdata_text(data);
  return status_line;
}

}  // namespace velk
