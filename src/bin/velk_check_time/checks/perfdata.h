// SPDX-License-Identifier: Apache-2.0
// Performance data of the checks, in the Monitoring Plugins form
// label=value[UOM];warn;crit, appended to the status line after a '|'.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "time/duration.h"

namespace velk {

/// Decimal seconds exact to the nanosecond, without exponent or trailing
/// zeros: "-0.000049619", "10", "1.5", "0". Independent of the locale.
std::string perfdata_seconds(SignedDuration d);

/// One performance value. The label is a plain word (no blank, '=' or quote),
/// so it needs no quoting.
struct Perfdatum {
  std::string label;
  std::string value;  ///< the number's text
  std::string unit;   ///< "s", or empty for a plain count
  std::string warn;   ///< empty: no thresholds
  std::string crit;
  std::string min;  ///< empty: no range
  std::string max;
};

/// A value in seconds with its warning and critical thresholds.
Perfdatum seconds_datum(std::string label, SignedDuration value,
                        SignedDuration warn, SignedDuration crit);

/// A value in seconds without thresholds.
Perfdatum seconds_datum(std::string label, SignedDuration value);

/// A value in seconds with `limit`, when there is one, as its critical
/// threshold alone: label=<value>s;;<limit>.
Perfdatum limited_seconds_datum(std::string label, SignedDuration value,
                                std::optional<SignedDuration> limit);

/// A count without unit or thresholds.
Perfdatum count_datum(std::string label, uint64_t value);

/// A count without unit or thresholds in the range min to max.
Perfdatum count_datum(std::string label, uint64_t value, uint64_t min,
                      uint64_t max);

/// The pairs "label=valueUOM;warn;crit;min;max" joined by blanks; ";min;max"
/// is left out of a value without range, ";warn;crit" too when it has no
/// thresholds either, and ";crit" of one with a warning alone.
std::string perfdata_text(std::span<const Perfdatum> data);

/// A status line with '|' and the pairs after it; the line alone when there
/// are none.
std::string with_perfdata(std::string status_line,
                          std::span<const Perfdatum> data);

}  // namespace velk
