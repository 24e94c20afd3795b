// SPDX-License-Identifier: Apache-2.0
// Value parsers for option values: durations, date-times and the names of the
// two enumerations. Each returns the value or the message shown to the user.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "options/options.h"
#include "time/date_time.h"
#include "time/duration.h"

namespace velk {

/// Why a value was rejected, in the words the user sees.
struct ValueError {
  std::string message;

  friend bool operator==(const ValueError&, const ValueError&) = default;
};

/// "90", "1.5", "1h30m", "1 h 30 min", "1µs"; saturates at the largest
/// duration. Rejections read "invalid duration: ...".
std::variant<UnsignedDuration, ValueError> parse_human_duration(
    std::string_view text);

/// "YYYY-MM-DD HH:MM:SS +00:00:00", kept at the offset as written.
std::variant<DateTime, ValueError> parse_offset_date_time(
    std::string_view text);

/// "lowest-theoretical" or "lowest-occurring".
std::variant<BucketLabels, ValueError> parse_bucket_labels(
    std::string_view text);

/// "check-time" or "offset".
std::variant<OutputOrder, ValueError> parse_output_order(std::string_view text);

/// The largest number of exchanges with each address of an NTP server.
inline constexpr int kMaxSamples = 8;

/// "1" to "8", decimal digits alone: how many exchanges with each address.
std::variant<int, ValueError> parse_sample_count(std::string_view text);

/// The largest stratum a synchronised server can have.
inline constexpr int kMaxStratum = 15;

/// "1" to "15", decimal digits alone: a stratum threshold.
std::variant<int, ValueError> parse_stratum(std::string_view text);

/// "auto", "chronyd" or "timesyncd".
std::variant<TimeDaemon, ValueError> parse_time_daemon(std::string_view text);

/// A count of sources, 0 to 999, in plain digits.
std::variant<unsigned, ValueError> parse_source_count(std::string_view text);

}  // namespace velk
