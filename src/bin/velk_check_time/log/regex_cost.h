// SPDX-License-Identifier: Apache-2.0
// What a field pattern of a log filter costs std::regex to compile, bounded
// before it is compiled: the filter refuses patterns over its budget, so that
// no variable can make the compiled patterns take more than a few MB, and
// back-references to groups the pattern lacks, whose numbers libstdc++ 12
// reads without a bound.
//
// The bound mirrors how libstdc++'s regex compiler (checked against
// libstdc++ 12, GCC 12.2 of Debian 12, ECMAScript grammar) splits a pattern
// into atoms: where an escape, a bracket expression or a group ends, and that
// a counted repetition copies its atom once per count. Another standard
// library, or another version of this one, may split differently; the tests
// of regex_cost_test.cc and filter_test.cc's budget tests then fail, and the
// fuzz target fuzz_log_filter runs into its memory limit.
#pragma once

#include <cstdint>
#include <string_view>

namespace velk::log {

/// What regex_cost reads from a pattern.
struct RegexCost {
  /// The bound of the automaton, at most the cap.
  uint64_t states = 0;
  /// A back-reference whose number is above the pattern's count of groups:
  /// libstdc++ 12 reads the number into a long without a bound, which
  /// overflows from about 19 digits on, and narrows it to an int before it
  /// compares it with the count, so it must not see such a number at all.
  bool backref_beyond_groups = false;
};

/// An upper bound of the automaton that std::regex (ECMAScript) builds for
/// `p`, in states weighted by the bytes of their atom, at most `cap` (below
/// 2^31, so that no product overflows), and whether a back-reference names a
/// group the pattern lacks. Nesting multiplies. Where the pattern is
/// malformed, std::regex stops there with an error; the bound is then only
/// larger than needed.
RegexCost regex_cost(std::string_view p, uint64_t cap);

}  // namespace velk::log
