// SPDX-License-Identifier: Apache-2.0
// Per-layer log filters built from directive strings.
//
// A directive string is a comma-separated list of directives:
//   warn                          a bare level: every target
//   velk_check_time=debug         target=level
//   velk_check_time               a bare target: all its levels
//   [do_stuff]=debug              events inside a span of that name
//   velk_check_time[do_stuff]     the span's target, then the span
//   [do_stuff{device=/dev/rtc.*}] a span with fields matching regular
//                                 expressions (whole value, ECMAScript)
//   [{device}]=trace              any span that has the field
// A field pattern has at most 256 bytes, and the patterns of one filter
// together stay within a budget of regex states, in which a counted
// repetition costs its count times its atom: the compiled patterns take a few
// MB at most, whatever the string holds.
// Levels are off, error, warn, info, debug and trace in any case, or the
// numbers 0 (off) to 5 (trace). Blanks around a directive and empty
// directives are ignored. A target matches itself and the module paths
// below it ("velk" matches "velk::rtc" but not "velk_check_time").
//
// The most specific matching directive decides: a directive with a span
// selector is more specific than one without; then the longer target; then
// one that names a span; then the one with more field selectors. Of two
// directives with the same selector the later one counts. When the string
// yields no directive at all, the default level applies to every target.
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace velk::log {

/// The most verbose level a directive lets through; Off lets nothing through.
enum class LevelFilter { Off = 0, Error, Warn, Info, Debug, Trace };

/// A field of a span, owned by the span.
struct SpanField {
  std::string name;
  std::string value;
};

/// A field selector: the span has field `name`, with a value that `pattern`
/// matches whole.
struct FieldMatch {
  std::string name;
  std::optional<std::string> pattern;  ///< none: the field's presence suffices
  std::regex regex;                    ///< `pattern`, compiled
};

/// One parsed directive.
struct Directive {
  std::optional<std::string> target;
  std::optional<std::string> span;  ///< span name
  std::vector<FieldMatch> fields;
  LevelFilter level = LevelFilter::Trace;

  /// Has a span selector ("[...]"): it applies to events inside matching spans.
  bool in_span() const { return span.has_value() || !fields.empty(); }
};

/// A layer's filter.
struct Filter {
  std::vector<Directive> directives;         ///< the most specific first
  LevelFilter max_level = LevelFilter::Off;  ///< nothing above this passes
};

/// No directive matched.
inline constexpr int kNoMatch = -1;

/// Parses a level name or number; nullopt for anything else.
std::optional<LevelFilter> parse_level(std::string_view text);

/// Builds a filter from a directive string; with no directive in it, the
/// filter lets `default_level` through for every target. Throws Error
/// (LogFilterParseError) for a string that does not parse.
Filter parse_filter(std::string_view text, LevelFilter default_level);

/// True when directive target `prefix` covers `target` ("::" boundaries).
bool target_matches(std::string_view prefix, std::string_view target);

/// Index of the most specific span directive matching this span, or kNoMatch.
int match_span(const Filter& filter, std::string_view name,
               std::string_view target, const std::vector<SpanField>& fields);

/// Whether an event passes. `span_match` is the most specific (lowest) index
/// that match_span gave for the enclosing spans, or kNoMatch.
bool event_passes(const Filter& filter, Level level, std::string_view target,
                  int span_match);

/// Whether a span is shown as context: a span directive selects it, or it
/// passes as an event of its level and target would.
bool span_passes(const Filter& filter, Level level, std::string_view target,
                 int own_match, int outer_match);

}  // namespace velk::log
