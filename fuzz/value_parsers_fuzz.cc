// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary text to the duration and date-time parsers and checks what
// must hold for whatever they accept or refuse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "cli/args.h"
#include "error/error.h"

namespace {

using velk::DateTime;
using velk::UnsignedDuration;
using velk::ValueError;

// Prints the broken rule and the input before aborting, so that a crash names its cause.
void require(bool condition, const char* what, std::string_view input) {
  if (!condition) {
    fmt::print(stderr, "invariant broken: {} for input '{}'\n", what, input);
    std::abort();
  }
}

// substr cuts the count to the length of s, so an s shorter than the prefix compares unequal and
// does not throw.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The expected value of a duration written twice, worked out in whole nanoseconds: 1 s 600'000'000
// ns doubles to 3'200'000'000 ns, which splits into 3 s 200'000'000 ns.
UnsignedDuration saturating_double(UnsignedDuration d) {
  // The largest duration, 2^64 * 10^9 - 1 ns, does not fit in 64 bits, so the cast has to come
  // before the multiplication.
  const unsigned __int128 max =
      static_cast<unsigned __int128>(UINT64_MAX) * 1'000'000'000u +
      999'999'999u;
  unsigned __int128 ns =
      static_cast<unsigned __int128>(d.seconds) * 1'000'000'000u +
      d.nanoseconds;
  // Compared before doubling; 2^63 s is the smallest value that saturates.
  ns = ns > max / 2 ? max : ns * 2;
  return {static_cast<uint64_t>(ns / 1'000'000'000u),
          static_cast<uint32_t>(ns % 1'000'000'000u)};
}

void check_duration(std::string_view text) {
  auto parsed = velk::parse_human_duration(text);
  if (auto* e = std::get_if<ValueError>(&parsed)) {
    require(starts_with(e->message, "invalid duration: "), "duration prefix",
            text);
    // The last occurrence is taken, so the same words earlier in the message would not be mistaken
    // for the position.
    auto at = e->message.rfind(" at column ");
    if (starts_with(e->message, "invalid duration: Syntax error: ")) {
      require(at != std::string::npos, "syntax error without column", text);
      // 11 is the length of " at column ", so the conversion starts at the first digit.
      unsigned long column =
          std::strtoul(e->message.c_str() + at + 11, nullptr, 10);
      // A column equal to the size is allowed: it points just past the last byte.
      require(column <= text.size(), "column beyond the value", text);
    }
    return;
  }
  const UnsignedDuration d = std::get<UnsignedDuration>(parsed);
  require(d.nanoseconds <= 999'999'999, "nanoseconds in range", text);

  // Conversion to a signed duration either keeps the value or is refused.
  try {
    velk::SignedDuration s = velk::to_signed(d);
    require(static_cast<uint64_t>(s.seconds) == d.seconds &&
                static_cast<uint32_t>(s.nanoseconds) == d.nanoseconds,
            "to_signed keeps the value", text);
    (void)velk::to_string(s);
  } catch (const velk::Error&) {
    // A refusal is right only when the seconds exceed INT64_MAX, that is from 2^63 s on.
    require(d.seconds > static_cast<uint64_t>(INT64_MAX), "to_signed refusal",
            text);
  }

  // An accepted value written twice, blank-separated, is twice as long, and
  // one trailing blank is refused at its column.
  std::string twice = std::string(text) + " " + std::string(text);
  auto doubled = velk::parse_human_duration(twice);
  // A sum too large for the type must saturate, not wrap or be refused.
  require(std::holds_alternative<UnsignedDuration>(doubled) &&
              std::get<UnsignedDuration>(doubled) == saturating_double(d),
          "a value twice adds up", text);
  auto trailing = velk::parse_human_duration(std::string(text) + " ");
  // Columns count from zero: after a value of two bytes the blank is at column 2, which is
  // text.size().
  require(std::holds_alternative<ValueError>(trailing) &&
              std::get<ValueError>(trailing).message ==
                  fmt::format("invalid duration: Syntax error: Input may not "
                              "end with a delimiter at column {}",
                              text.size()),
          "a trailing blank is refused", text);
}

// Messages are matched whole, so a new or reworded parser message must be added here or the fuzzer
// aborts on it.
bool is_date_time_message(const std::string& m) {
  static const char* const kComponents[] = {
      "year",   "month",       "day",           "hour",         "minute",
      "second", "offset hour", "offset minute", "offset second"};
  if (m == "a character literal was not valid" ||
      m == "unexpected trailing characters; the end of input was expected" ||
      m == "day was not in range" || m == "second was not in range") {
    return true;
  }
  for (const char* c : kComponents) {
    if (m == fmt::format("the '{}' component could not be parsed", c)) {
      return true;
    }
  }
  return false;
}

// The input form of a date-time, as it would be typed.
std::string typed_form(const DateTime& t) {
  // The sign is taken off before the division. An offset of -1800 s has zero hours, so its sign
  // would be lost there; -5400 becomes '-' and 01:30:00.
  int offset = t.offset.total_seconds;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  // The year's sign is written apart because a width of four would count it: -5 gives -0005, not
  // -005. Nanoseconds are not written.
  return fmt::format(
      "{}{:04}-{:02}-{:02} {:02}:{:02}:{:02} {}{:02}:{:02}:{:02}",
      t.year < 0 ? "-" : "", t.year < 0 ? -t.year : t.year, unsigned{t.month},
      unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second},
      sign, offset / 3600, offset / 60 % 60, offset % 60);
}

void check_date_time(std::string_view text) {
  auto parsed = velk::parse_offset_date_time(text);
  if (auto* e = std::get_if<ValueError>(&parsed)) {
    require(is_date_time_message(e->message), "known date-time message", text);
    return;
  }
  const DateTime t = std::get<DateTime>(parsed);
  // Rebuilding the value from its own fields shows that the parser accepts nothing make_date_time
  // would refuse.
  require(velk::make_date_time(t.year, t.month, t.day, t.hour, t.minute,
                               t.second, t.nanosecond, t.offset)
              .has_value(),
          "fields in range", text);
  // The typed form holds whole seconds only, so a fraction would be lost in the round trip below.
  require(t.nanosecond == 0, "no fraction", text);

  // Written back in the input form it parses to the same fields.
  const std::string typed = typed_form(t);
  auto again = velk::parse_offset_date_time(typed);
  require(std::holds_alternative<DateTime>(again), "typed form parses", text);
  const DateTime u = std::get<DateTime>(again);
  require(typed_form(u) == typed && u.offset == t.offset,
          "typed form round trip", text);

  const std::string printed = velk::to_string(t);
  require(printed.size() >= 30 && printed.find(".0 ") != std::string::npos,
          "printed form", text);
  const int64_t seconds = velk::unix_seconds(t);
  // The fields are local time, and taking off the offset can move the instant past either end of
  // the range. The margin of 93'599 s is 25:59:59.
  require(seconds >= velk::kMinUnixSeconds - 93'599 &&
              seconds <= velk::kMaxUnixSeconds + 93'599,
          "instant near the range", text);
  // Moving to UTC may change the fields but not the instant, so the difference must be zero.
  require(t - velk::to_utc(t) == velk::SignedDuration{}, "to_utc same instant",
          text);
  // An empty result means the sum was refused, which leaves nothing to compare.
  auto moved = velk::checked_add(t, velk::SignedDuration{1, 0});
  if (moved) {
    require(*moved - t == (velk::SignedDuration{1, 0}), "add one second", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input has no terminating NUL and may contain NUL bytes, so its length is carried along.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_duration(text);
  check_date_time(text);
  return 0;
}
