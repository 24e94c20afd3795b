// SPDX-License-Identifier: Apache-2.0
#include "time/duration.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "error/error.h"

namespace velk {
namespace {

// Checks duration arithmetic, rounding and text forms, mostly with tables whose rows pair an input
// with its expected result, run by one loop per table. Many rows sit at the ends of the signed
// 64-bit range of seconds, where a result must become nullopt, saturate or only just fit. The four
// constants here name those ends and are shared by the tables.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// The nanoseconds carry the sign of the seconds, so both extremes reach almost a full second
// beyond kMax and kMin.
constexpr SignedDuration kLargest{kMax, 999'999'999};
constexpr SignedDuration kSmallest{kMin, -999'999'999};

struct TextCase {
  SignedDuration d;
  std::string text;
};

TEST(DurationText, Forms) {
  // The row with all units has 93784 s: 93784 / 86400 = 1 d, 26 % 24 = 2 h, 1563 % 60 = 3 m and
  // 93784 % 60 = 4 s. Units that are zero are left out, as in "-400d1s1µs". The smallest duration
  // ends in 8s where the largest has 7s, because the magnitude of kMin is 2^63, one more than
  // kMax.
  const TextCase cases[] = {
      {{0, 0}, "0s"},
      {{1, 0}, "1s"},
      {{90, 0}, "1m30s"},
      {{1, 500'000'000}, "1s500ms"},
      {{0, -250'000}, "-250\u00b5s"},
      {{-3, 0}, "-3s"},
      {{3, 7}, "3s7ns"},
      {{86'400, 0}, "1d"},
      {{86'400 + 2 * 3600 + 3 * 60 + 4, 5'006'007}, "1d2h3m4s5ms6\u00b5s7ns"},
      {{0, -1}, "-1ns"},
      {{3599, 999'000'000}, "59m59s999ms"},
      {{3600, 0}, "1h"},
      {{-86'400 * 400 - 1, -1000}, "-400d1s1\u00b5s"},
      {{0, 999'999'999}, "999ms999\u00b5s999ns"},
      {kLargest, "106751991167300d15h30m7s999ms999\u00b5s999ns"},
      {kSmallest, "-106751991167300d15h30m8s999ms999\u00b5s999ns"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.d), c.text)
        << c.d.seconds << " s " << c.d.nanoseconds;
  }
}

TEST(DurationText, MicroSignIsTwoBytes) {
  // Spells out the UTF-8 bytes. The other tests write the sign with the same escape as to_string,
  // so they would agree with it in any encoding.
  EXPECT_EQ(to_string(SignedDuration{0, 1000}), "1\xC2\xB5s");
}

TEST(DurationText, FormatterAppliesWidthToWholeTextInCharacters) {
  // "250µs" is five characters but six bytes.
  EXPECT_EQ(fmt::format("{}", SignedDuration{0, 250'000}), "250\u00b5s");
  // Five characters leave three blanks to reach eight; counting bytes would leave only two.
  EXPECT_EQ(fmt::format("{:>8}", SignedDuration{0, 250'000}), "   250\u00b5s");
  EXPECT_EQ(fmt::format("{:*<7}", SignedDuration{90, 0}), "1m30s**");
  // Three spare columns cannot be split evenly, so centring puts the extra blank on the right.
  EXPECT_EQ(fmt::format("{:^6}", SignedDuration{-3, 0}), " -3s  ");
  // The width is a minimum, so a longer text is never cut.
  EXPECT_EQ(fmt::format("{:2}", SignedDuration{90, 0}), "1m30s");
}

struct MakeCase {
  int64_t seconds;
  int64_t nanoseconds;
  std::optional<SignedDuration> result;
};

TEST(Duration, MakeNormalises) {
  // For 5 s and -2'500'000'000 ns the division gives -2 s and a rest of -500'000'000 ns. That
  // makes 3 s with a negative rest, so one second moves over and the result is 2 s and 500'000'000
  // ns. With kMax, 999'999'999 ns still fit, but one more carries a second and overflows.
  const MakeCase cases[] = {
      {0, 0, SignedDuration{0, 0}},
      {1, -1, SignedDuration{0, 999'999'999}},
      {-1, 1, SignedDuration{0, -999'999'999}},
      {0, 2'500'000'000, SignedDuration{2, 500'000'000}},
      {0, -2'500'000'000, SignedDuration{-2, -500'000'000}},
      {5, -2'500'000'000, SignedDuration{2, 500'000'000}},
      {-5, 7'000'000'001, SignedDuration{2, 1}},
      {kMax, 999'999'999, kLargest},
      {kMax, 1'000'000'000, std::nullopt},
      {kMin, -999'999'999, kSmallest},
      {kMin, -1'000'000'000, std::nullopt},
      {kMax, -1, SignedDuration{kMax - 1, 999'999'999}},
      {kMin, 1, SignedDuration{kMin + 1, -999'999'999}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_duration(c.seconds, c.nanoseconds), c.result)
        << c.seconds << " s " << c.nanoseconds << " ns";
  }
}

// Both operations run on the same operands, and either one may overflow while the other fits.
struct ArithCase {
  SignedDuration a;
  SignedDuration b;
  std::optional<SignedDuration> sum;
  std::optional<SignedDuration> difference;
};

TEST(Duration, CheckedAddAndSub) {
  // Adding 1 ns to kLargest overflows only through the nanosecond carry, in make_duration, not in
  // the addition of the seconds. In the last row -1 - kMax is exactly kMin, so the difference
  // still fits.
  const ArithCase cases[] = {
      {{1, 500'000'000},
       {0, 600'000'000},
       SignedDuration{2, 100'000'000},
       SignedDuration{0, 900'000'000}},
      {{0, 1}, {0, 2}, SignedDuration{0, 3}, SignedDuration{0, -1}},
      {{-1, -500'000'000},
       {2, 0},
       SignedDuration{0, 500'000'000},
       SignedDuration{-3, -500'000'000}},
      {kLargest, {0, 0}, kLargest, kLargest},
      {kLargest, {0, 1}, std::nullopt, SignedDuration{kMax, 999'999'998}},
      {{kMax, 0}, {1, 0}, std::nullopt, SignedDuration{kMax - 1, 0}},
      {kSmallest, {0, -1}, std::nullopt, SignedDuration{kMin, -999'999'998}},
      {{kMin, 0}, {-1, 0}, std::nullopt, SignedDuration{kMin + 1, 0}},
      {{kMin, 0}, {1, 0}, SignedDuration{kMin + 1, 0}, std::nullopt},
      {{kMax, 0}, {-1, 0}, SignedDuration{kMax - 1, 0}, std::nullopt},
      {kLargest, kSmallest, SignedDuration{-1, 0}, std::nullopt},
      {{0, 0}, kSmallest, kSmallest, std::nullopt},
      {{-1, 0},
       kLargest,
       SignedDuration{kMax - 1, 999'999'999},
       SignedDuration{kMin, -999'999'999}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} / {} {}", c.a.seconds, c.a.nanoseconds,
                             c.b.seconds, c.b.nanoseconds));
    EXPECT_EQ(checked_add(c.a, c.b), c.sum);
    EXPECT_EQ(checked_sub(c.a, c.b), c.difference);
  }
}

TEST(Duration, AbsSaturatesAtTheLargest) {
  // The second argument needs its own parentheses, because braces do not keep the preprocessor
  // from splitting macro arguments at a comma.
  EXPECT_EQ(abs(SignedDuration{-3, -5}), (SignedDuration{3, 5}));
  EXPECT_EQ(abs(SignedDuration{0, -1}), (SignedDuration{0, 1}));
  EXPECT_EQ(abs(SignedDuration{3, 5}), (SignedDuration{3, 5}));
  EXPECT_EQ(abs(SignedDuration{}), (SignedDuration{}));
  EXPECT_EQ(abs(kLargest), kLargest);
  EXPECT_EQ(abs(SignedDuration{kMin + 1, -999'999'999}), kLargest);
  EXPECT_EQ(abs(kSmallest), kLargest);
  // kMin has no positive counterpart, so the result saturates in both parts: the nanoseconds
  // become 999'999'999 although they were 0.
  EXPECT_EQ(abs(SignedDuration{kMin, 0}), kLargest);
}

TEST(Duration, SignTests) {
  // Below one second the seconds are 0, so the sign can only come from the nanoseconds.
  EXPECT_TRUE(is_negative(SignedDuration{0, -1}));
  EXPECT_TRUE(is_negative(SignedDuration{-1, 0}));
  EXPECT_FALSE(is_negative(SignedDuration{0, 0}));
  EXPECT_FALSE(is_negative(SignedDuration{0, 1}));
  EXPECT_TRUE(is_zero(SignedDuration{}));
  EXPECT_FALSE(is_zero(SignedDuration{0, 1}));
  EXPECT_FALSE(is_zero(SignedDuration{-1, 0}));
}

TEST(Duration, OrdersBySecondsThenNanoseconds) {
  EXPECT_LT((SignedDuration{0, -1}), (SignedDuration{0, 0}));
  // Comparing nanoseconds first would get this wrong, since 0 is greater than -999'999'999.
  EXPECT_LT((SignedDuration{-1, 0}), (SignedDuration{0, -999'999'999}));
  EXPECT_LT((SignedDuration{1, 999'999'999}), (SignedDuration{2, 0}));
  EXPECT_LT(kSmallest, kLargest);
  EXPECT_EQ((SignedDuration{2, 5}), (SignedDuration{2, 5}));
}

TEST(Duration, UnsignedToSigned) {
  EXPECT_EQ(to_signed(UnsignedDuration{0, 0}), (SignedDuration{0, 0}));
  EXPECT_EQ(to_signed(UnsignedDuration{5, 7}), (SignedDuration{5, 7}));
  EXPECT_EQ(to_signed(UnsignedDuration{(uint64_t{1} << 63) - 1, 0}),
            (SignedDuration{kMax, 0}));
  EXPECT_EQ(to_signed(UnsignedDuration{(uint64_t{1} << 63) - 1, 999'999'999}),
            kLargest);
}

TEST(Duration, UnsignedToSignedRefusesTwoToTheSixtyThird) {
  // 2^63 is the first value past kMax; the largest uint64_t would turn into -1 in a plain cast.
  const uint64_t refused[] = {uint64_t{1} << 63,
                              std::numeric_limits<uint64_t>::max()};
  for (uint64_t seconds : refused) {
    try {
      to_signed(UnsignedDuration{seconds, 0});
      // Reached only when nothing was thrown; without it a missing exception would pass unnoticed.
      ADD_FAILURE() << seconds << " converted";
    } catch (const Error& e) {
      EXPECT_TRUE(std::holds_alternative<TimeConversionError>(e.kind));
      EXPECT_EQ(message(e),
                "error converting an unsigned duration into a signed "
                "duration: Source value is out of range for the target type");
    }
  }
}

struct F64Case {
  double seconds;
  SignedDuration d;
};

TEST(Duration, FromSecondsF64RoundsToNearestNanosecondTiesToEven) {
  // 41.99999999999 leaves a fraction of about 999'999'999.99 ns, which rounds to a full second and
  // carries to 42. 4503599627370495.5 is 2^52 - 0.5, the largest double that still has a fraction.
  // 9223372036854774784 is the largest double below 2^63, while -2^63 itself is in range.
  const F64Case cases[] = {
      {0.0, {0, 0}},
      {-0.0, {0, 0}},
      {1.5, {1, 500'000'000}},
      {-0.00025, {0, -250'000}},
      {90.0, {90, 0}},
      {0.1, {0, 100'000'000}},
      {-2.25, {-2, -250'000'000}},
      {1e-10, {0, 0}},
      {6e-10, {0, 1}},
      {-6e-10, {0, -1}},
      {1e-300, {0, 0}},
      // 2^-10 s is 976562.5 ns, 3 * 2^-10 s 2929687.5 ns: ties go to even.
      {0.0009765625, {0, 976'562}},
      {0.0029296875, {0, 2'929'688}},
      {-0.0009765625, {0, -976'562}},
      {-0.0029296875, {0, -2'929'688}},
      // The double nearest 0.5e-9 lies just above half a nanosecond.
      {0.5e-9, {0, 1}},
      {0.49e-9, {0, 0}},
      // A nanosecond part rounding up to a whole second carries.
      {0.9999999996, {1, 0}},
      {-0.9999999996, {-1, 0}},
      {41.99999999999, {42, 0}},
      {4503599627370495.5, {4'503'599'627'370'495, 500'000'000}},
      {9223372036854774784.0, {9'223'372'036'854'774'784, 0}},
      {-9223372036854775808.0, {kMin, 0}},
  };
  for (const auto& c : cases) {
    // Seventeen significant digits identify a double; the stream's default of six would print
    // 0.9999999996 as 1.
    EXPECT_EQ(duration_from_seconds_f64(c.seconds), c.d)
        << fmt::format("{:.17g}", c.seconds);
  }
}

TEST(Duration, AsSecondsF64) {
  EXPECT_DOUBLE_EQ(as_seconds_f64(SignedDuration{1, 500'000'000}), 1.5);
  EXPECT_DOUBLE_EQ(as_seconds_f64(SignedDuration{0, -250'000}), -0.00025);
  EXPECT_DOUBLE_EQ(as_seconds_f64(SignedDuration{-3, 0}), -3.0);
}

}  // namespace
}  // namespace velk
