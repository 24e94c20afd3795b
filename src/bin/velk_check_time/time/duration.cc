// SPDX-License-Identifier: Apache-2.0
#include "time/duration.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "error/error.h"

namespace velk {
namespace {

constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinSeconds = std::numeric_limits<int64_t>::min();

}  // namespace

// Both operands are normalised, so when the seconds alone overflow, the
// nanoseconds have the same sign and cannot bring the sum back into range.
std::optional<SignedDuration> checked_add(SignedDuration a, SignedDuration b) {
  int64_t s = 0;
  if (__builtin_add_overflow(a.seconds, b.seconds, &s)) return std::nullopt;
  return make_duration(s, int64_t{a.nanoseconds} + b.nanoseconds);
}

std::optional<SignedDuration> checked_sub(SignedDuration a, SignedDuration b) {
  int64_t s = 0;
  if (__builtin_sub_overflow(a.seconds, b.seconds, &s)) return std::nullopt;
  return make_duration(s, int64_t{a.nanoseconds} - b.nanoseconds);
}

SignedDuration abs(SignedDuration d) {
  if (!is_negative(d)) return d;
  if (d.seconds == kMinSeconds) return SignedDuration{kMaxSeconds, 999'999'999};
  return SignedDuration{-d.seconds, -d.nanoseconds};
}

bool is_negative(SignedDuration d) {
  return d.seconds < 0 || d.nanoseconds < 0;
}

bool is_zero(SignedDuration d) { return d.seconds == 0 && d.nanoseconds == 0; }

SignedDuration to_signed(UnsignedDuration d) {
  if (d.seconds > static_cast<uint64_t>(kMaxSeconds)) {
    throw Error(ConversionRange{});
  }
  auto r = make_duration(static_cast<int64_t>(d.seconds), d.nanoseconds);
  if (!r) throw Error(ConversionRange{});
  return *r;
}

SignedDuration duration_from_seconds_f64(double seconds) {
  // Callers never pass these; saturate rather than leave the range.
  if (std::isnan(seconds)) return SignedDuration{};
  if (seconds >= 9223372036854775808.0) {
    return SignedDuration{kMaxSeconds, 999'999'999};
  }
  if (seconds < -9223372036854775808.0) {
    return SignedDuration{kMinSeconds, -999'999'999};
  }

  // Rounding to nearest, ties to even, is symmetric, so round the magnitude.
  // Its floor is exact, and so is the fraction left over: a dyadic m / 2^k
  // with m below 2^53, whose nanoseconds m * 1e9 / 2^k are rounded exactly.
  bool negative = seconds < 0;
  double magnitude_s = std::fabs(seconds);
  double whole = std::floor(magnitude_s);
  double fraction = magnitude_s - whole;
  auto s = static_cast<uint64_t>(whole);  // at most 2^63
  uint64_t ns = 0;
  if (fraction != 0) {
    // Read m and k from the bits rather than with frexp and ldexp, the only
    // functions of libm the program would otherwise need: without them the
    // loader does not map it. A subnormal fraction gets k = 1075 and rounds
    // to 0 below.
    const auto bits = std::bit_cast<uint64_t>(fraction);
    const auto biased_exponent = static_cast<int>(bits >> 52);
    uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    int k = 1075 - biased_exponent;  // fraction == m / 2^k, k >= 53
    // From k = 100 on the value is below 2^83 / 2^100 ns and rounds to 0.
    if (k < 100) {
      unsigned __int128 scaled =
          static_cast<unsigned __int128>(m) * 1'000'000'000u;
      unsigned __int128 q = scaled >> k;
      unsigned __int128 r = scaled - (q << k);
      unsigned __int128 half = static_cast<unsigned __int128>(1) << (k - 1);
      if (r > half || (r == half && (q & 1) != 0)) q += 1;
      ns = static_cast<uint64_t>(q);
    }
  }
  // A fraction exists only below 2^52 s, so the carry cannot overflow.
  if (ns == static_cast<uint64_t>(kNanosPerSecond)) {
    ns = 0;
    s += 1;
  }
  if (!negative) {
    return SignedDuration{static_cast<int64_t>(s), static_cast<int32_t>(ns)};
  }
  return SignedDuration{static_cast<int64_t>(0 - s), -static_cast<int32_t>(ns)};
}

double as_seconds_f64(SignedDuration d) {
  return static_cast<double>(d.seconds) +
         static_cast<double>(d.nanoseconds) / 1e9;
}

std::string to_string(SignedDuration d) {
  if (is_zero(d)) return "0s";
  std::string out;
  if (is_negative(d)) out += '-';
  uint64_t s = magnitude(d.seconds);
  uint64_t n = magnitude(d.nanoseconds);
  auto part = [&out](uint64_t value, const char* unit) {
    if (value != 0) {
      out += std::to_string(value);
      out += unit;
    }
  };
  part(s / 86400, "d");
  part(s / 3600 % 24, "h");
  part(s / 60 % 60, "m");
  part(s % 60, "s");
  part(n / 1'000'000, "ms");
  part(n / 1000 % 1000, "\u00b5s");
  part(n % 1000, "ns");
  return out;
}

}  // namespace velk
