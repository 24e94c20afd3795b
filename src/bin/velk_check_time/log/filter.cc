// SPDX-License-Identifier: Apache-2.0
#include "log/filter.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include <fmt/format.h>

#include "error/error.h"
#include "log/regex_cost.h"

namespace velk::log {
namespace {

// Longer field patterns are refused: the regex compiler recurses on nesting.
constexpr size_t kMaxPatternLength = 256;
// What all field patterns of one filter may cost together, in the units of
// regex_cost: a few MB and milliseconds at most, whatever the variable holds.
constexpr uint64_t kPatternBudget = 20'000;

// Only builds the error; the callers hand it to fail and rely on that call not returning.
FilterParseError invalid_directive(std::string_view directive,
                                   std::string_view reason) {
  return FilterParseError{
      fmt::format("invalid filter directive '{}': {}", directive, reason)};
}

// Spelled out as ASCII ranges, so the answer does not depend on the locale and bytes of multi-byte
// characters are refused.
bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// True for an empty string, so callers that need a name must test for emptiness themselves.
bool all_of(std::string_view s, bool (*ok)(char)) {
  return std::all_of(s.begin(), s.end(), ok);
}

bool target_char(char c) { return is_word(c) || c == ':' || c == '-'; }
bool span_char(char c) { return target_char(c) || c == '.'; }
bool field_char(char c) { return is_word(c) || c == '.'; }

// Strips spaces and tabs only; the result is a view into the same text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Tracks the brackets opened so far, so that commas and brackets inside a
// span selector or a regular expression are not taken for separators.
struct Nesting {
  // A stack of the opening brackets not closed yet, innermost last.
  std::string open;
  bool escaped = false;

  // A backslash takes away the meaning of the character after it, even of another backslash. A
  // closing bracket that does not pair with the innermost open one is ignored: after "([" a ')'
  // leaves both open.
  void feed(char c) {
    if (escaped) {
      escaped = false;
      return;
    }
    if (c == '\\') {
      escaped = true;
    } else if (c == '[' || c == '{' || c == '(') {
      open += c;
    } else if (!open.empty() && ((c == ']' && open.back() == '[') ||
                                 (c == '}' && open.back() == '{') ||
                                 (c == ')' && open.back() == '('))) {
      open.pop_back();
    }
  }
  bool outside() const { return open.empty() && !escaped; }
};

// Splits at the commas that are not inside brackets.
std::vector<std::string_view> split_top_level(std::string_view s) {
  std::vector<std::string_view> parts;
  Nesting nesting;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // The test comes before feed, so a comma right after a backslash is not a separator.
    // "a=info,[s{x=1,y}]=warn" gives two parts, as the second comma is inside brackets.
    if (s[i] == ',' && nesting.outside()) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    } else {
      nesting.feed(s[i]);
    }
  }
  // The rest is added even when empty, so an empty text gives one empty part. parse_filter skips
  // such parts, while parse_field refuses them.
  parts.push_back(s.substr(start));
  return parts;
}

// Index of the ']' that closes the '[' at `open`, or npos.
size_t closing_bracket(std::string_view s, size_t open) {
  // s[open] must be an opening bracket: it is fed first, and the nesting is back outside only at
  // its partner. In "[a{b=(])}]" the ']' at 6 is ignored inside the parenthesis, and the result is
  // 9.
  Nesting nesting;
  for (size_t i = open; i < s.size(); ++i) {
    nesting.feed(s[i]);
    if (nesting.outside()) return i;
  }
  return std::string_view::npos;
}

FieldMatch parse_field(std::string_view directive, std::string_view text,
                       uint64_t& budget) {
  // The first '=' ends the name, so a pattern may hold more of them: "x=a=b" is field x with
  // pattern "a=b".
  size_t eq = text.find('=');
  std::string_view name = text.substr(0, eq);
  if (name.empty() || !all_of(name, field_char)) {
    fail(invalid_directive(
        directive, fmt::format("invalid field name '{}' in field selector "
                               "(letters, digits, '_' and '.')",
                               name)));
  }
  // Without a '=' the pattern stays unset, and the selector asks only that the field is present.
  FieldMatch field{std::string(name), std::nullopt, {}};
  if (eq == std::string_view::npos) return field;
  std::string_view pattern = text.substr(eq + 1);
  if (pattern.empty()) {
    fail(invalid_directive(
        directive,
        fmt::format("missing value after '=' for field '{}'", name)));
  }
  if (pattern.size() > kMaxPatternLength) {
    fail(invalid_directive(
        directive, fmt::format("value for field '{}' is longer than {} bytes",
                               name, kMaxPatternLength)));
  }
  // The cost is worked out before std::regex compiles anything, and compared with what earlier
  // patterns left over. If a first pattern costs 15,000 of the 20,000, a second one costing 6,000
  // is refused.
  RegexCost cost = regex_cost(pattern, budget + 1);
  if (cost.states > budget) {
    fail(invalid_directive(
        directive, fmt::format("value for field '{}' takes the field patterns "
                               "of the filter over {} regex states",
                               name, kPatternBudget)));
  }
  // Cannot wrap below zero, because a larger cost has failed above.
  budget -= cost.states;
  auto invalid = [&](std::string_view reason) {
    fail(invalid_directive(
        directive, fmt::format("invalid regular expression '{}' for field "
                               "'{}': {}",
                               pattern, name, reason)));
  };
  // libstdc++'s own text for a back-reference beyond the groups.
  if (cost.backref_beyond_groups) {
    invalid("Back-reference index exceeds current sub-expression count.");
  }
  // std::regex reports bad syntax by throwing; it is turned into a filter error that names the
  // field.
  try {
    field.regex = std::regex(pattern.begin(), pattern.end());
  } catch (const std::regex_error& e) {
    invalid(e.what());
  }
  // std::regex objects cannot be compared, so the text is kept for same_selector; fields_match
  // also uses it to tell whether there is a pattern to apply.
  field.pattern = std::string(pattern);
  return field;
}

// The inside of "[...]": a span name, field selectors in braces, or both.
void parse_span_selector(std::string_view directive, std::string_view text,
                         Directive& out, uint64_t& budget) {
  size_t brace = text.find('{');
  std::string_view name = text.substr(0, brace);
  // An empty name passes here, which allows "[{id}]": the span name stays unset and the fields
  // alone select.
  if (!all_of(name, span_char)) {
    fail(invalid_directive(
        directive, fmt::format("invalid span name '{}' (letters, digits, "
                               "'_', ':', '-' and '.')",
                               name)));
  }
  if (!name.empty()) out.span = std::string(name);
  if (brace == std::string_view::npos) {
    if (name.empty())
      fail(invalid_directive(directive, "empty span selector '[]'"));
    return;
  }
  std::string_view rest = text.substr(brace);
  // The first brace must close at the very end. "{a}{b}" closes at 2 instead of 5 and is refused,
  // as is a brace that never closes, for which npos comes back.
  if (closing_bracket(rest, 0) != rest.size() - 1 || rest.back() != '}') {
    fail(invalid_directive(
        directive,
        "field selectors must be one '{...}' at the end of the "
        "span selector"));
  }
  std::string_view fields = rest.substr(1, rest.size() - 2);
  if (trim(fields).empty())
    fail(invalid_directive(directive, "empty field selector '{}'"));
  for (std::string_view field : split_top_level(fields)) {
    out.fields.push_back(parse_field(directive, trim(field), budget));
  }
}

// The text is not trimmed here, so "net= info" fails as an unknown level.
LevelFilter parse_level_or_fail(std::string_view directive,
                                std::string_view text) {
  if (text.empty())
    fail(invalid_directive(directive, "missing level after '='"));
  if (auto level = parse_level(text)) return *level;
  fail(invalid_directive(
      directive, fmt::format("unknown level '{}' (expected off, error, warn, "
                             "info, debug, trace or 0 to 5)",
                             text)));
}

// Reads target, selector and level from left to right, each optional within limits.
// "net[conn{id=7}]=debug" gives target net, span conn, field id with pattern 7, and level debug.
Directive parse_directive(std::string_view d, uint64_t& budget) {
  Directive out;
  size_t i = 0;
  while (i < d.size() && d[i] != '[' && d[i] != '=') ++i;
  std::string_view target = d.substr(0, i);
  bool has_selector = i < d.size() && d[i] == '[';
  if (has_selector) {
    size_t close = closing_bracket(d, i);
    if (close == std::string_view::npos)
      fail(invalid_directive(d, "unclosed span selector '['"));
    parse_span_selector(d, d.substr(i + 1, close - i - 1), out, budget);
    i = close + 1;
  }
  bool has_level = i < d.size();
  // After the selector only the end or a '=' may follow; "[s]x" stops here.
  if (has_level && d[i] != '=') {
    fail(invalid_directive(d,
                           "expected '=' and a level after the span selector"));
  }
  if (!has_selector && !has_level) {
    // A lone word is tried as a level first: "info" sets the level for all targets, while "net" is
    // no level and goes on as a target.
    if (auto level = parse_level(target)) {
      out.level = *level;
      return out;
    }
  }
  if (!target.empty()) {
    if (!all_of(target, target_char)) {
      fail(invalid_directive(
          d, fmt::format("invalid target '{}' (letters, digits, '_', ':' and "
                         "'-')",
                         target)));
    }
    out.target = std::string(target);
  } else if (!has_selector) {
    fail(invalid_directive(d, "missing target before '='"));
  }
  if (has_level) out.level = parse_level_or_fail(d, d.substr(i + 1));
  return out;
}

// Ignores the level, since this decides whether a later directive replaces an earlier one. Fields
// are compared in written order, so "{a,b}" and "{b,a}" are different selectors.
bool same_selector(const Directive& a, const Directive& b) {
  if (a.target != b.target || a.span != b.span ||
      a.fields.size() != b.fields.size()) {
    return false;
  }
  for (size_t i = 0; i < a.fields.size(); ++i) {
    if (a.fields[i].name != b.fields[i].name ||
        a.fields[i].pattern != b.fields[i].pattern) {
      return false;
    }
  }
  return true;
}

// Larger is more specific.
auto specificity(const Directive& d) {
  // Tuples compare from left to right, so in_span() outweighs everything else, which match_span
  // needs. Next comes the longer target: "net::tcp" (8) beats "net" (3), and no target counts as
  // -1. The length is cast to a signed type to make that -1 the smallest.
  return std::make_tuple(d.in_span(),
                         d.target ? static_cast<long>(d.target->size()) : -1L,
                         d.span.has_value(), d.fields.size());
}

// Every wanted field must be present, and an empty list matches any span. If a name occurs twice,
// the first value counts.
bool fields_match(const std::vector<FieldMatch>& wanted,
                  const std::vector<SpanField>& fields) {
  for (const FieldMatch& w : wanted) {
    auto it =
        std::find_if(fields.begin(), fields.end(),
                     [&](const SpanField& f) { return f.name == w.name; });
    if (it == fields.end()) return false;
    // regex_match needs the whole value to match: pattern "4" does not accept "42".
    if (w.pattern && !std::regex_match(it->value, w.regex)) return false;
  }
  return true;
}

// Relies on both enums numbering their levels alike, with more verbose levels higher.
bool lets_through(LevelFilter filter, Level level) {
  return static_cast<int>(level) <= static_cast<int>(filter);
}

}  // namespace

// Returns nullopt instead of failing, because parse_directive also tries it on words that may be
// targets.
std::optional<LevelFilter> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, LevelFilter> kNames[] = {
      {"off", LevelFilter::Off},     {"error", LevelFilter::Error},
      {"warn", LevelFilter::Warn},   {"info", LevelFilter::Info},
      {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace},
  };
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') {
    // Depends on LevelFilter having the values 0 to 5 in order.
    return static_cast<LevelFilter>(text[0] - '0');
  }
  for (const auto& [name, level] : kNames) {
    // The sizes are compared first because std::equal reads as many characters of the name as the
    // text has. Only the text is lowered, so kNames must stay in lower case.
    if (text.size() == name.size() &&
        std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
        })) {
      return level;
    }
  }
  return std::nullopt;
}

// Splits, parses and merges the directives, then sorts them so that the first match is the one
// that decides. "warn,net=debug,net=trace" ends as net=trace followed by warn.
Filter parse_filter(std::string_view text, LevelFilter default_level) {
  Filter filter;
  // One budget for the whole text; each parse_field call draws on it.
  uint64_t budget = kPatternBudget;
  for (std::string_view piece : split_top_level(text)) {
    piece = trim(piece);
    if (piece.empty()) continue;
    Directive d = parse_directive(piece, budget);
    auto same =
        std::find_if(filter.directives.begin(), filter.directives.end(),
                     [&](const Directive& e) { return same_selector(e, d); });
    if (same != filter.directives.end()) {
      // The later of two directives with the same selector wins.
      same->level = d.level;
    } else {
      filter.directives.push_back(std::move(d));
    }
  }
  // A text with no directives gets one that applies to all targets, so the list is never empty. As
  // soon as one directive is given, default_level has no effect.
  if (filter.directives.empty()) {
    filter.directives.push_back(
        Directive{std::nullopt, std::nullopt, {}, default_level});
  }
  // Lookups stop at the first match, so they depend on this order. Stable sorting keeps equally
  // specific directives as written.
  std::stable_sort(filter.directives.begin(), filter.directives.end(),
                   [](const Directive& a, const Directive& b) {
                     return specificity(a) > specificity(b);
                   });
  for (const Directive& d : filter.directives) {
    filter.max_level = std::max(filter.max_level, d.level);
  }
  return filter;
}

// Matches whole path segments: "net" takes "net" and "net::tcp" but not "network". A prefix that
// itself ends in "::" takes whatever follows it.
bool target_matches(std::string_view prefix, std::string_view target) {
  if (target.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = target.substr(prefix.size());
  return rest.empty() || rest.substr(0, 2) == "::" ||
         (prefix.size() >= 2 && prefix.substr(prefix.size() - 2) == "::");
}

// Returns an index into the sorted directives, which event_passes and span_passes take later, so
// the list must not change in between.
int match_span(const Filter& filter, std::string_view name,
               std::string_view target, const std::vector<SpanField>& fields) {
  for (size_t i = 0; i < filter.directives.size(); ++i) {
    const Directive& d = filter.directives[i];
    if (!d.in_span()) break;  // the span directives come first
    if (d.target && !target_matches(*d.target, target)) continue;
    if (d.span && *d.span != name) continue;
    if (!fields_match(d.fields, fields)) continue;
    return static_cast<int>(i);
  }
  return kNoMatch;
}

bool event_passes(const Filter& filter, Level level, std::string_view target,
                  int span_match) {
  // Rejects records more verbose than any directive allows without looking at targets.
  if (!lets_through(filter.max_level, level)) return false;
  // A matching span directive decides alone, even when it is stricter: under "[s]=error,info" an
  // info event inside s is dropped.
  if (span_match != kNoMatch) {
    return lets_through(filter.directives[span_match].level, level);
  }
  for (const Directive& d : filter.directives) {
    if (d.in_span()) continue;
    if (!d.target || target_matches(*d.target, target)) {
      // The most specific matching target decides, with no fallback to a broader one:
      // "net=error,info" drops info events from net.
      return lets_through(d.level, level);
    }
  }
  // With only "net=info" in the filter, events from other targets end up here and are dropped.
  return false;
}

bool span_passes(const Filter& filter, Level level, std::string_view target,
                 int own_match, int outer_match) {
  // A span selected by its own directive passes at any level except off, whatever its own level
  // is: "[s]=error" still lets a debug span s through. Without such a directive, the span is
  // judged like an event inside the outer span.
  if (own_match != kNoMatch) {
    if (filter.directives[own_match].level != LevelFilter::Off) return true;
    return false;
  }
  return event_passes(filter, level, target, outer_match);
}

}  // namespace velk::log
