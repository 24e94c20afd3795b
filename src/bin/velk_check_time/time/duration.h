// SPDX-License-Identifier: Apache-2.0
// Signed and unsigned lengths of time and their text form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velk {

/// A non-negative length of time, as the command line delivers durations.
struct UnsignedDuration {
  uint64_t seconds = 0;
  uint32_t nanoseconds = 0;  ///< 0 to 999,999,999

  friend bool operator==(const UnsignedDuration&,
                         const UnsignedDuration&) = default;
};

/// A signed length of time, always normalised: the nanosecond part lies in
/// -999,999,999..999,999,999 and never has the opposite sign of the seconds.
struct SignedDuration {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;

  /// Compares seconds first, then nanoseconds.
  friend auto operator<=>(const SignedDuration&,
                          const SignedDuration&) = default;
  // Spelled out for the jump search and report, which compare at every step.
  friend constexpr bool operator==(const SignedDuration& a,
                                   const SignedDuration& b) {
    return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
  }
  friend constexpr bool operator<(const SignedDuration& a,
                                  const SignedDuration& b) {
    return a.seconds < b.seconds ||
           (a.seconds == b.seconds && a.nanoseconds < b.nanoseconds);
  }
  friend constexpr bool operator>(const SignedDuration& a,
                                  const SignedDuration& b) {
    return b < a;
  }
  friend constexpr bool operator<=(const SignedDuration& a,
                                   const SignedDuration& b) {
    return !(b < a);
  }
  friend constexpr bool operator>=(const SignedDuration& a,
                                   const SignedDuration& b) {
    return !(a < b);
  }
};

inline constexpr int64_t kNanosPerSecond = 1'000'000'000;

/// The duration of `seconds` plus `nanoseconds` (any sign, any size of
/// nanoseconds), normalised; nullopt if the seconds leave the signed range.
/// Inline: the jump search subtracts times with it at every step.
inline std::optional<SignedDuration> make_duration(int64_t seconds,
                                                   int64_t nanoseconds) {
  int64_t s = 0;
  if (__builtin_add_overflow(seconds, nanoseconds / kNanosPerSecond, &s)) {
    return std::nullopt;
  }
  int64_t n = nanoseconds % kNanosPerSecond;
  // Give both parts the same sign; moving one second toward zero never leaves
  // the range.
  if (s > 0 && n < 0) {
    s -= 1;
    n += kNanosPerSecond;
  } else if (s < 0 && n > 0) {
    s += 1;
    n -= kNanosPerSecond;
  }
  return SignedDuration{s, static_cast<int32_t>(n)};
}

/// |v| as unsigned, also for the most negative value.
inline uint64_t magnitude(int64_t v) {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

std::optional<SignedDuration> checked_add(SignedDuration a, SignedDuration b);
std::optional<SignedDuration> checked_sub(SignedDuration a, SignedDuration b);

/// Both parts made non-negative; the most negative duration saturates at the
/// largest one.
SignedDuration abs(SignedDuration d);

bool is_negative(SignedDuration d);
bool is_zero(SignedDuration d);

/// Same seconds and nanoseconds. Throws Error (TimeConversionError) when the
/// seconds exceed 2^63 - 1.
SignedDuration to_signed(UnsignedDuration d);

/// The nearest nanosecond, ties to even. The value must be finite and inside
/// the signed 64-bit range of seconds.
SignedDuration duration_from_seconds_f64(double seconds);

/// Whole seconds plus the nanosecond part divided by 1e9, as a double.
double as_seconds_f64(SignedDuration d);

/// "0s", "1m30s", "1s500ms", "-250µs", "1d2h3m4s5ms6µs7ns".
std::string to_string(SignedDuration d);

}  // namespace velk

/// Formats a signed duration in its text form; width, fill and alignment apply
/// to the whole text, counted in characters.
template <>
struct fmt::formatter<velk::SignedDuration> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const velk::SignedDuration& d, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(velk::to_string(d), ctx);
  }
};
