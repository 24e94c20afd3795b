// SPDX-License-Identifier: Apache-2.0
#include "log/regex_cost.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace velk::log {
namespace {

constexpr uint64_t kCap = 1u << 30;

uint64_t cost(const std::string& pattern) {
  return regex_cost(pattern, kCap).states;
}

// Each pair splits into atoms of the same sizes, as libstdc++ 12's regex
// compiler reads them; a count then copies the whole atom. Reading a
// delimiter where the compiler does not would repeat a different atom.
TEST(RegexCost, AtomsEndWhereTheRegexCompilerEndsThem) {
  struct Case {
    std::string pattern;
    std::string same_as;
  };
  const Case cases[] = {
      // A ')' in a bracket expression closes no group.
      {"[)]{50}", "[x]{50}"},
      // A class name's ']' does not close the bracket expression.
      {"[[:digit:]]{50}", "[abcdefghi]{50}"},
      {"[[.a.]]{50}", "[abcde]{50}"},
      // An escape is one atom, with the characters it takes.
      {"\\x41{50}", "\\n{50}"},
      {"\\u0041{50}", "\\n{50}"},
      {"\\cA{50}", "\\n{50}"},
      {"\\12{50}", "\\n{50}"},
      {"[\\]]{50}", "[ab]{50}"},
      // "(?:" and "(?=" open a group like "(".
      {"(?:ab){50}", "(ab){50}"},
      {"(?=ab){50}", "(ab){50}"},
      // A range costs as its upper count.
      {"a{5,50}", "a{50}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cost(c.pattern), cost(c.same_as)) << c.pattern;
  }
}

TEST(RegexCost, NestedCountsMultiplyUpToTheCap) {
  EXPECT_GT(cost("(a{90}){90}"), 90 * cost("a{90}"));
  EXPECT_EQ(regex_cost("(a{999}){999}", 1000).states, 1000u);
  EXPECT_EQ(regex_cost("((((a{999}){999}){999}){999}){999}", kCap).states,
            kCap);
}

}  // namespace
}  // namespace velk::log
