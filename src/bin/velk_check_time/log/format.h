// SPDX-License-Identifier: Apache-2.0
// The record layout shared by both log layers:
//   2024-05-01T12:00:00.123456Z  INFO do_stuff: velk_check_time: message a=1
// With colours, the timestamp and the target are dimmed, the level is
// coloured, span names and their braces are bold, field names italic, and the
// separators (":", "=") dimmed; the blanks between the parts stay outside the
// colour sequences, so stripping them gives the plain layout.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "log/filter.h"
#include "log/log.h"

namespace velk::log {

/// A span as it is shown in a record's context.
struct SpanContext {
  std::string_view name;
  const std::vector<SpanField>* fields;  ///< none shown when empty
};

/// What one record shows, outermost span first.
struct RecordParts {
  std::chrono::system_clock::time_point time;
  Level level;
  std::vector<SpanContext> spans;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
};

/// YYYY-MM-DDTHH:MM:SS.ffffffZ in UTC.
std::string format_timestamp(std::chrono::system_clock::time_point time);

/// The whole record, ending in a line feed, with or without colours.
std::string format_record(const RecordParts& record, bool ansi);

}  // namespace velk::log
