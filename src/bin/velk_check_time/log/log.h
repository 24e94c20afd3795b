// SPDX-License-Identifier: Apache-2.0
// The program's logging facility: levels, targets, spans and two layers (the
// standard output and an optional log file), each with its own filter.
//
// Ask enabled() before building an expensive message: a disabled event then
// costs neither formatting nor a clock read.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velk::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

/// The target of the program's own events.
inline constexpr std::string_view kTarget = "velk_check_time";

/// A named value attached to an event, printed as name=value.
struct Field {
  std::string_view name;
  std::string_view value;
};

/// True when some installed layer records an event of this level and target
/// in the current span context. False before logging is installed.
bool enabled(Level level, std::string_view target);

/// Records an event in every layer whose filter lets it through.
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

/// Enters a span on this thread's span stack for the guard's lifetime.
class SpanGuard {
 public:
  SpanGuard(std::string_view name, Level level, std::string_view target);
  /// A span with fields, shown as name{a=1 b=2} and matched by field selectors.
  SpanGuard(std::string_view name, Level level, std::string_view target,
            std::initializer_list<Field> fields);
  ~SpanGuard();
  SpanGuard(const SpanGuard&) = delete;
  SpanGuard& operator=(const SpanGuard&) = delete;
};

}  // namespace velk::log
