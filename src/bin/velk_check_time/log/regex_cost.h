// SPDX-License-Identifier: Apache-2.0
// What a field pattern of a log filter costs std::regex to compile, bounded
// before it is compiled: the filter refuses patterns over its budget, so that
// no variable can make the compiled patterns take more than a few MB.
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

/// An upper bound of the automaton that std::regex (ECMAScript) builds for
/// `p`, in states weighted by the bytes of their atom, at most `cap` (below
/// 2^31, so that no product overflows). Nesting multiplies. Where the pattern
/// is malformed, std::regex stops there with an error; the bound is then only
/// larger than needed.
uint64_t regex_cost(std::string_view p, uint64_t cap);

}  // namespace velk::log
