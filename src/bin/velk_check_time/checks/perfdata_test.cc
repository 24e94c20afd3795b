// SPDX-License-Identifier: Apache-2.0
#include "checks/perfdata.h"

#include <cstdint>
#include <locale>
#include <vector>

#include <gtest/gtest.h>

namespace velk {
namespace {

// Checks the text of performance values: first the decimal form of a duration, then the pairs
// built from it, then the status line they follow. The first two use parameterized tables, where a
// case pairs an input with its exact text. A separate test swaps the global locale to show that
// the digits do not depend on it.
struct SecondsCase {
  SignedDuration value;
  const char* text;
};

class PerfdataSecondsTest : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(PerfdataSecondsTest, Text) {
  EXPECT_EQ(perfdata_seconds(GetParam().value), GetParam().text);
}

// Both parts of a SignedDuration carry the sign: {-1, -500'000'000} is -1.5 s. With zero seconds,
// the nanoseconds alone carry it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PerfdataSecondsTest,
    ::testing::Values(
        SecondsCase{{0, 0}, "0"},
        // Whole seconds: no '.' at all.
        SecondsCase{{1, 0}, "1"}, SecondsCase{{10, 0}, "10"},
        SecondsCase{{-2, 0}, "-2"}, SecondsCase{{3600, 0}, "3600"},
        // Trailing zeros of the fraction left out.
        SecondsCase{{1, 500'000'000}, "1.5"},
        SecondsCase{{0, 250'000'000}, "0.25"},
        SecondsCase{{-1, -500'000'000}, "-1.5"},
        SecondsCase{{0, 100'000'000}, "0.1"},
        SecondsCase{{0, 49'619'000}, "0.049619"},
        SecondsCase{{0, -49'619}, "-0.000049619"},
        SecondsCase{{0, 102'345}, "0.000102345"},
        // Sub-microsecond, down to the nanosecond; a negative value below one
        // second keeps its sign.
        SecondsCase{{0, 1}, "0.000000001"},
        SecondsCase{{0, -1}, "-0.000000001"},
        SecondsCase{{0, 10}, "0.00000001"},
        SecondsCase{{0, 999}, "0.000000999"},
        SecondsCase{{0, 999'999'999}, "0.999999999"},
        SecondsCase{{12, 3}, "12.000000003"},
        // Large values, never an exponent.
        SecondsCase{{1'000'000'000'000, 0}, "1000000000000"},
        SecondsCase{{-86'400'000'000, -1}, "-86400000000.000000001"},
        // The extremes of SignedDuration.
        SecondsCase{{INT64_MAX, 999'999'999}, "9223372036854775807.999999999"},
        SecondsCase{{INT64_MIN, -999'999'999},
                    "-9223372036854775808.999999999"},
        SecondsCase{{INT64_MIN, 0}, "-9223372036854775808"}));

// A global locale with another decimal point and digit grouping, as a
// German one has, changes nothing.
struct CommaPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character with value 3 asks for groups of three digits, so a formatter that follows the
  // locale would write 1.234.567.
  std::string do_grouping() const override { return "\3"; }
};

// The numbers have seven digits and one has a fraction, so both the grouping and the decimal point
// would show if the locale had an effect.
TEST(PerfdataSecondsTest, IndependentOfTheLocale) {
  // std::locale::global returns the locale it replaces, kept here to be put back. The new locale
  // owns the facet and deletes it, so the test must not.
  std::locale saved =
      std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  std::string text = perfdata_seconds({-1234567, -500'000'000});
  std::string count = perfdata_text(std::vector{count_datum("n", 1234567)});
  // Restored before the expectations, so that neither their messages nor later tests run under the
  // changed locale.
  std::locale::global(saved);
  EXPECT_EQ(text, "-1234567.5");
  EXPECT_EQ(count, "n=1234567");
}

// A list of values and the whole text expected for it, with the blanks between pairs.
struct TextCase {
  std::vector<Perfdatum> data;
  const char* text;
};

class PerfdataTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(PerfdataTextTest, Pairs) {
  EXPECT_EQ(perfdata_text(GetParam().data), GetParam().text);
}

// The cases go through the places where a pair may end: after the unit, after the critical
// threshold and after the maximum. The empty list gives an empty text, without a stray blank.
// UINT64_MAX has 20 digits, the longest count there is.
INSTANTIATE_TEST_SUITE_P(
    Cases, PerfdataTextTest,
    ::testing::Values(
        TextCase{{}, ""},
        TextCase{{seconds_datum("drift", {-3, 0}, {1, 0}, {2, 0})},
                 "drift=-3s;1;2"},
        TextCase{
            {seconds_datum("offset", {0, -49'619}, {1, 0}, {2, 0}),
             seconds_datum("delay", {0, 102'345}), count_datum("stratum", 10)},
            "offset=-0.000049619s;1;2 delay=0.000102345s stratum=10"},
        TextCase{{seconds_datum("drift", {0, 0}, {0, 500'000'000},
                                {1, 250'000'000})},
                 "drift=0s;0.5;1.25"},
        TextCase{{count_datum("stratum", 0), count_datum("max", UINT64_MAX)},
                 "stratum=0 max=18446744073709551615"},
        TextCase{{count_datum("answered", 2, 0, 3),
                  count_datum("answered", 0, 0, 1)},
                 "answered=2;;;0;3 answered=0;;;0;1"},
        // A critical limit alone, and none.
        TextCase{{limited_seconds_datum("root_distance", {0, 9'765'625},
                                        SignedDuration{5, 0}),
                  limited_seconds_datum("age", {2, 0}, std::nullopt)},
                 "root_distance=0.009765625s;;5 age=2s"}));

// The bar belongs to the data: with an empty list the status line must come back unchanged.
TEST(WithPerfdataTest, AfterABarOrNothing) {
  const std::vector<Perfdatum> drift = {
      seconds_datum("drift", {-3, -500'000'000}, {2, 0}, {5, 0})};
  EXPECT_EQ(with_perfdata("OK: a line", drift), "OK: a line|drift=-3.5s;2;5");
  EXPECT_EQ(with_perfdata("OK: a line", {}), "OK: a line");
}

}  // namespace
}  // namespace velk
