// SPDX-License-Identifier: Apache-2.0
// The log filter: directives good and bad with their whole messages, the
// budget of field patterns, back-references, and which spans and events
// pass. One job, long for its tables of directive strings.
#include "log/filter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error/error.h"

namespace velk::log {
namespace {

// The tests build filters from directive strings and check what they let through, or the whole
// text of the error when a string is refused. The accepted strings go through passes(), which asks
// match_span about each enclosing span, keeps the most specific answer and hands it to
// event_passes. The refused strings run through tables of expected messages, covering syntax, the
// shared budget of regex states and back-references. The last tests look at debug_form,
// span_passes and max_level on their own. A match index has meaning only for the filter that
// returned it, so each filter gets its own match_span calls.
struct SpanCase {
  std::string name;
  // With this default, {"do_stuff"} is a span of the program's own target. The target matters to
  // selectors such as "velk_check_time[do_stuff]", where a row sets "other" here to get a span
  // that must not match.
  std::string target = "velk_check_time";
  std::vector<SpanField> fields = {};
};

// One question to a filter: does an event of this level and target pass when
// it happens inside these spans (outermost first)?
struct Probe {
  Level level;
  std::string target;
  std::vector<SpanCase> spans;
  bool passes;
};

// One filter is built per row and answers all of the row's probes. A row tells more when
// default_level differs from the level in the string: with "info" over a default of Warn, the
// passing Info probe would fail if the filter fell back to the default.
struct GoodCase {
  std::string directives;
  LevelFilter default_level;
  std::vector<Probe> probes;
};

bool passes(const Filter& filter, const Probe& probe) {
  // Directives are stored with the most specific first, so the lowest index wins, whichever span
  // it came from. kNoMatch is -1 and has to be tested apart, as a plain minimum would let it beat
  // every real index. Matches of 2, -1 and 0 take best from -1 to 2, leave it there, then lower it
  // to 0.
  int best = kNoMatch;
  for (const SpanCase& s : probe.spans) {
    int m = match_span(filter, s.name, s.target, s.fields);
    if (m != kNoMatch && (best == kNoMatch || m < best)) best = m;
  }
  return event_passes(filter, probe.level, probe.target, best);
}

// Probes use Level, the severity of one event. The default levels in the tables are LevelFilter
// values, which can also be Off.
constexpr auto E = Level::Error;
constexpr auto W = Level::Warn;
constexpr auto I = Level::Info;
constexpr auto D = Level::Debug;
constexpr auto T = Level::Trace;
// Objects at namespace scope are initialised in the order of their definitions within a file. kOwn
// and kDoStuff must therefore stay above kGood, which copies them while it is being built.
const std::string kOwn = "velk_check_time";
const std::vector<SpanCase> kDoStuff = {{"do_stuff"}};

// Builds the list for one do_stuff span with the given fields. The target has to be spelled out
// because positional initialisation cannot skip it to reach the fields.
std::vector<SpanCase> do_stuff_with(std::vector<SpanField> fields) {
  return {{"do_stuff", "velk_check_time", std::move(fields)}};
}

// A string with any directive switches the default off, so "[do_stuff]" drops even an Error
// outside the span. In "warn,[do_stuff]=debug" a Debug event inside do_stuff is decided by the
// span directive and passes, while the same event outside falls to "warn" and is dropped. In the
// last row a span with fields a and b matches both directives; the one with two fields sorts
// first, so Trace passes. With a alone only "=error" matches, and Warn is dropped.
const GoodCase kGood[] = {
    // No directive: the default level for every target.
    {"",
     LevelFilter::Warn,
     {{E, kOwn, {}, true},
      {W, kOwn, {}, true},
      {I, kOwn, {}, false},
      {W, "panic", {}, true},
      {D, kOwn, kDoStuff, false}}},
    {"", LevelFilter::Trace, {{T, kOwn, {}, true}, {T, "panic", {}, true}}},
    {"  ", LevelFilter::Warn, {{W, kOwn, {}, true}, {I, kOwn, {}, false}}},
    {",,", LevelFilter::Warn, {{W, kOwn, {}, true}, {I, kOwn, {}, false}}},
    // Bare levels, in any case, as names or numbers.
    {"off",
     LevelFilter::Trace,
     {{E, kOwn, {}, false}, {E, "panic", {}, false}}},
    {"info",
     LevelFilter::Warn,
     {{I, kOwn, {}, true}, {D, kOwn, {}, false}, {I, "x", {}, true}}},
    {"INFO", LevelFilter::Warn, {{I, kOwn, {}, true}, {D, kOwn, {}, false}}},
    {"TrAcE", LevelFilter::Warn, {{T, kOwn, {}, true}}},
    {"Error", LevelFilter::Trace, {{E, kOwn, {}, true}, {W, kOwn, {}, false}}},
    {"3", LevelFilter::Warn, {{I, kOwn, {}, true}, {D, kOwn, {}, false}}},
    {"0", LevelFilter::Warn, {{E, kOwn, {}, false}}},
    {"5", LevelFilter::Warn, {{T, kOwn, {}, true}}},
    // target=level: the default no longer applies to other targets.
    {"velk_check_time=debug",
     LevelFilter::Warn,
     {{D, kOwn, {}, true},
      {T, kOwn, {}, false},
      {E, "panic", {}, false},
      {D, "velk_check_time::rtc", {}, true},
      {D, "velk_check_time_x", {}, false}}},
    {"velk_check_time=OFF", LevelFilter::Warn, {{E, kOwn, {}, false}}},
    // A bare target: all of its levels.
    {"velk_check_time",
     LevelFilter::Warn,
     {{T, kOwn, {}, true}, {E, "panic", {}, false}}},
    {"warn,velk_check_time=trace",
     LevelFilter::Warn,
     {{T, kOwn, {}, true}, {I, "panic", {}, false}, {W, "panic", {}, true}}},
    // Targets match on "::" boundaries only.
    {"velk=debug",
     LevelFilter::Warn,
     {{D, "velk", {}, true},
      {D, "velk::rtc", {}, true},
      {D, "velk_check_time", {}, false},
      {D, "velkx::rtc", {}, false}}},
    {"velk::=debug",
     LevelFilter::Warn,
     {{D, "velk::rtc", {}, true}, {D, "velk", {}, false}}},
    // The longer target is more specific, whatever the order.
    {"velk_check_time::rtc=trace,velk_check_time=info",
     LevelFilter::Warn,
     {{T, "velk_check_time::rtc", {}, true},
      {D, kOwn, {}, false},
      {I, kOwn, {}, true}}},
    {"debug,velk_check_time=error",
     LevelFilter::Warn,
     {{W, kOwn, {}, false}, {D, "panic", {}, true}}},
    // The same selector twice: the later one counts.
    {"velk_check_time=trace,velk_check_time=warn",
     LevelFilter::Trace,
     {{W, kOwn, {}, true}, {I, kOwn, {}, false}}},
    // Blanks around directives are ignored.
    {" warn , velk_check_time=debug ",
     LevelFilter::Error,
     {{D, kOwn, {}, true}, {W, "panic", {}, true}, {I, "panic", {}, false}}},
    // Span selectors apply to events inside the span, whatever their target.
    {"warn,[do_stuff]=debug",
     LevelFilter::Warn,
     {{D, kOwn, kDoStuff, true},
      {D, "other", kDoStuff, true},
      {T, kOwn, kDoStuff, false},
      {D, kOwn, {}, false},
      {W, kOwn, {}, true},
      {D, kOwn, {{"elsewhere"}}, false}}},
    {"[do_stuff]",
     LevelFilter::Warn,
     {{T, kOwn, kDoStuff, true}, {E, kOwn, {}, false}}},
    {"velk_check_time[do_stuff]=debug",
     LevelFilter::Warn,
     {{D, kOwn, kDoStuff, true}, {D, kOwn, {{"do_stuff", "other"}}, false}}},
    {"other[do_stuff]=debug", LevelFilter::Warn, {{E, kOwn, kDoStuff, false}}},
    // A span selector is more specific than any plain directive.
    {"warn,[do_stuff]=off",
     LevelFilter::Warn,
     {{E, kOwn, kDoStuff, false}, {E, kOwn, {}, true}}},
    {"velk_check_time=info,[do_stuff]=trace",
     LevelFilter::Warn,
     {{T, kOwn, kDoStuff, true}, {T, kOwn, {}, false}, {I, kOwn, {}, true}}},
    // The span directive of any enclosing span counts.
    {"[outer]=debug",
     LevelFilter::Warn,
     {{D, kOwn, {{"outer"}, {"inner"}}, true}, {D, kOwn, {{"inner"}}, false}}},
    // Field selectors: presence, and values matched whole by a regex.
    {"[do_stuff{device=/dev/rtc.*}]=trace",
     LevelFilter::Warn,
     {{T, kOwn, do_stuff_with({{"device", "/dev/rtc0"}}), true},
      {T, kOwn, do_stuff_with({{"device", "/tmp/dev/rtc0"}}), false},
      {T, kOwn, do_stuff_with({{"other", "/dev/rtc0"}}), false},
      {T, kOwn, kDoStuff, false}}},
    {"[{device}]=debug",
     LevelFilter::Warn,
     {{D, kOwn, {{"any", kOwn, {{"device", "x"}}}}, true},
      {D, kOwn, kDoStuff, false}}},
    {"[{a=1, b=2}]",
     LevelFilter::Warn,
     {{T, kOwn, {{"s", kOwn, {{"a", "1"}, {"b", "2"}}}}, true},
      {T, kOwn, {{"s", kOwn, {{"a", "1"}, {"b", "3"}}}}, false},
      {T, kOwn, {{"s", kOwn, {{"a", "1"}}}}, false}}},
    // Commas and brackets inside a regex do not end the directive.
    {"[s{x=a{1,2}}]=debug,error",
     LevelFilter::Warn,
     {{D, kOwn, {{"s", kOwn, {{"x", "aa"}}}}, true},
      {D, kOwn, {{"s", kOwn, {{"x", "aaa"}}}}, false},
      {E, "panic", {}, true},
      {W, "panic", {}, false}}},
    {"[s{x=[0-9]+\\]?}]",
     LevelFilter::Warn,
     {{T, kOwn, {{"s", kOwn, {{"x", "42]"}}}}, true},
      {T, kOwn, {{"s", kOwn, {{"x", "4a"}}}}, false}}},
    // More fields are more specific.
    {"[s{a}]=error,[s{a,b}]=trace",
     LevelFilter::Warn,
     {{T, kOwn, {{"s", kOwn, {{"a", "1"}, {"b", "2"}}}}, true},
      {W, kOwn, {{"s", kOwn, {{"a", "1"}}}}, false}}},
};

TEST(FilterTest, GoodDirectivesEnableWhatTheySay) {
  for (const GoodCase& c : kGood) {
    Filter filter = parse_filter(c.directives, c.default_level);
    for (const Probe& p : c.probes) {
      // EXPECT_EQ prints two bare booleans, so the message adds what identifies the probe. Spans
      // are joined from the outside in, as "outer/inner/".
      std::string where;
      for (const SpanCase& s : p.spans) where += s.name + "/";
      EXPECT_EQ(passes(filter, p), p.passes)
          << "directives '" << c.directives << "', level "
          << static_cast<int>(p.level) << ", target " << p.target << ", spans "
          << where;
    }
  }
}

// Also used by the budget test below. The common prefix is added at the comparison, and the rest
// must match to the last character.
struct BadCase {
  std::string directives;
  std::string message;  // after "error parsing log filter: "
};

// The message quotes just the failing directive: "warn,velk check" is refused as a whole, but the
// text names 'velk check'. The first '=' ends the target, which is why "a=b=c" reports the level
// 'b=c'. Bytes outside ASCII are quoted unchanged. The last row is one byte past the pattern limit
// of 256.
const BadCase kBad[] = {
    {"velk_check_time=loud",
     "invalid filter directive 'velk_check_time=loud': unknown level 'loud' "
     "(expected off, error, warn, info, debug, trace or 0 to 5)"},
    {"velk_check_time=6",
     "invalid filter directive 'velk_check_time=6': unknown level '6' "
     "(expected off, error, warn, info, debug, trace or 0 to 5)"},
    {"a=b=c",
     "invalid filter directive 'a=b=c': unknown level 'b=c' (expected off, "
     "error, warn, info, debug, trace or 0 to 5)"},
    {"velk_check_time=",
     "invalid filter directive 'velk_check_time=': missing level after '='"},
    {"=debug", "invalid filter directive '=debug': missing target before '='"},
    {"warn,velk check",
     "invalid filter directive 'velk check': invalid target 'velk check' "
     "(letters, digits, '_', ':' and '-')"},
    {"v\xc3\xa9lk=info",
     "invalid filter directive 'v\xc3\xa9lk=info': invalid target "
     "'v\xc3\xa9lk' (letters, digits, '_', ':' and '-')"},
    {"[do_stuff",
     "invalid filter directive '[do_stuff': unclosed span selector '['"},
    {"[]", "invalid filter directive '[]': empty span selector '[]'"},
    {"[do_stuff]x",
     "invalid filter directive '[do_stuff]x': expected '=' and a level after "
     "the span selector"},
    {"[do stuff]",
     "invalid filter directive '[do stuff]': invalid span name 'do stuff' "
     "(letters, digits, '_', ':', '-' and '.')"},
    {"[do_stuff]=verbose",
     "invalid filter directive '[do_stuff]=verbose': unknown level 'verbose' "
     "(expected off, error, warn, info, debug, trace or 0 to 5)"},
    {"[do_stuff{}]",
     "invalid filter directive '[do_stuff{}]': empty field selector '{}'"},
    {"[do_stuff{x=}]",
     "invalid filter directive '[do_stuff{x=}]': missing value after '=' for "
     "field 'x'"},
    {"[do_stuff{a b}]",
     "invalid filter directive '[do_stuff{a b}]': invalid field name 'a b' in "
     "field selector (letters, digits, '_' and '.')"},
    {"[do_stuff{x}y]",
     "invalid filter directive '[do_stuff{x}y]': field selectors must be one "
     "'{...}' at the end of the span selector"},
    {"[s{x=" + std::string(257, 'a') + "}]",
     "invalid filter directive '[s{x=" + std::string(257, 'a') +
         "}]': value for field 'x' is longer than 256 bytes"},
};

TEST(FilterTest, BadDirectivesAreLogFilterParseErrors) {
  for (const BadCase& c : kBad) {
    try {
      parse_filter(c.directives, LevelFilter::Warn);
      // Reached when nothing was thrown. ADD_FAILURE records this and lets the loop go on to the
      // remaining rows, where FAIL would leave the test.
      ADD_FAILURE() << "accepted '" << c.directives << "'";
    } catch (const Error& e) {
      // The kind is checked before the text. A wrong kind ends the test here, while a wrong text
      // is recorded and the loop continues.
      ASSERT_TRUE(std::holds_alternative<LogFilterParseError>(e.kind));
      EXPECT_EQ(message(e), "error parsing log filter: " + c.message);
    }
  }
}

// `count` directives "[s{f=pattern}]=trace", comma-separated.
std::string field_directives(const std::string& pattern, int count) {
  std::string text;
  // The comma goes in front of every directive but the first, so the string contains no empty
  // directive. A count of 0 gives an empty string, which parses to the default level.
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += "[s{f=" + pattern + "}]=trace";
  }
  return text;
}

TEST(FilterTest, FieldPatternsBeyondTheirBudgetAreRefused) {
  const std::string over =
      "value for field 'f' takes the field patterns of the filter over 20000 "
      "regex states";
  // In the first row one pattern already repeats its atom 999 * 90 = 89910 times. In the second a
  // pattern stands for 100 * 99 = 9900 atoms, so the third copy at the latest goes over the limit,
  // although all have the same selector. The counts 6000 and 2000 add up to just 8000, which shows
  // that an atom can cost more than one state. In the last row neither the ')' in brackets nor the
  // escaped one closes the group, so the outer 99 multiplies all of it.
  const BadCase cases[] = {
      // Nested counts multiply.
      {field_directives("(a{999}){90}", 200),
       "invalid filter directive '[s{f=(a{999}){90}}]=trace': " + over},
      {field_directives("(a{100}){99}", 4300),
       "invalid filter directive '[s{f=(a{100}){99}}]=trace': " + over},
      // Each fits, both do not: the second one is named.
      {"[s{f=a{6000}}]=trace,[t{f=[0-9]{2000}}]",
       "invalid filter directive '[t{f=[0-9]{2000}}]': " + over},
      // A group counts whole, whatever brackets and escapes hold.
      {"[s{f=([)]\\)a{99}){99}}]",
       "invalid filter directive '[s{f=([)]\\)a{99}){99}}]': " + over},
  };
  for (const BadCase& c : cases) {
    try {
      parse_filter(c.directives, LevelFilter::Warn);
      // The string with 4300 directives is over 111000 characters long, so a failure prints its
      // start only.
      ADD_FAILURE() << "accepted '" << c.directives.substr(0, 40) << "'";
    } catch (const Error& e) {
      ASSERT_TRUE(std::holds_alternative<LogFilterParseError>(e.kind));
      EXPECT_EQ(message(e), "error parsing log filter: " + c.message);
    }
  }
}

TEST(FilterTest, FieldPatternsWithinTheBudgetMatch) {
  // The three patterns draw on one budget, so this also shows that their sum fits. The span names
  // differ, which leaves each span a single directive it can match.
  Filter filter = parse_filter(
      "[s{f=a{3000}}]=trace,[t{f=(x|y){900}}]=debug,[u{f=[0-9]{500}}]",
      LevelFilter::Warn);
  // Compared with kNoMatch and not with an index: the three directives are equally specific, and
  // their order among themselves is not under test.
  EXPECT_NE(match_span(filter, "s", kOwn, {{"f", std::string(3000, 'a')}}),
            kNoMatch);
  // One character short must fail, which shows that a large count is compiled exactly and that the
  // value has to match whole.
  EXPECT_EQ(match_span(filter, "s", kOwn, {{"f", std::string(2999, 'a')}}),
            kNoMatch);
  EXPECT_NE(match_span(filter, "t", kOwn, {{"f", std::string(900, 'y')}}),
            kNoMatch);
  EXPECT_NE(match_span(filter, "u", kOwn, {{"f", std::string(500, '7')}}),
            kNoMatch);
}

TEST(FilterTest, AnInvalidRegexIsRefusedWithTheRegexError) {
  try {
    parse_filter("[s{x=*}]", LevelFilter::Warn);
    FAIL() << "accepted";
  } catch (const Error& e) {
    // Only the start is compared, because the text after the last colon comes from the regex
    // library.
    EXPECT_TRUE(message(e).starts_with(
        "error parsing log filter: invalid filter directive '[s{x=*}]': "
        "invalid regular expression '*' for field 'x': "))
        << message(e);
  }
}

// A field pattern with back-references: refused with the regex compiler's
// text (`error`), or accepted and matching `yes` but not `no`.
struct BackrefCase {
  std::string pattern;
  // Empty means the pattern must be accepted; this choice selects the branch of the test. Refused
  // rows leave yes and no at their defaults.
  std::string error;
  std::string yes = {};
  std::string no = {};
};

// The exact wording of the regex compiler, which ties these rows to a standard library that uses
// it. It must be defined above kBackrefs, which copies it.
const std::string kBeyond =
    "Back-reference index exceeds current sub-expression count.";

// With ten groups "\10" means group ten and needs a second 'j'; read as "\1" and a '0' it would
// match "abcdefghija0" instead. The NUL row passes a length of 4, since the string would otherwise
// end at the NUL, and splits the literal so that the digits do not join the escape. 4294967297 is
// 2^32 + 1, which would wrap to a valid 1 in 32 bits. Groups opened with "(?:" or "(?=" and
// escaped parentheses do not add to the count.
const BackrefCase kBackrefs[] = {
    // Within the groups: matched as ever.
    {"(a)\\1", "", "aa", "ab"},
    {"(a)(b)\\2\\1", "", "abba", "abab"},
    {"(a(b)\\2)", "", "abb", "ab"},
    {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)\\10", "", "abcdefghijj", "abcdefghija0"},
    // "\0" is a NUL, and the digits after it are no group number.
    {"x\\012", "", std::string("x\0" "12", 4), "x12"},
    // Beyond the groups, up to numbers that no integer holds.
    {"\\1", kBeyond},
    {"(a)\\2", kBeyond},
    {"(?:a)\\1", kBeyond},
    {"(?=a)a\\1", kBeyond},
    {"(a)(b)\\3", kBeyond},
    {"\\(a\\)\\1", kBeyond},
    {"(a)\\4294967297", kBeyond},
    {"\\99999999999999999999", kBeyond},
    {"(a)\\1\\99999999999999999999999999999999", kBeyond},
    // Within the count but not yet opened, or still open: the compiler's own
    // refusals.
    {"\\1(a)", kBeyond},
    {"(a\\1)", "Back-reference referred to an opened sub-expression."},
    // In brackets an escaped digit is no back-reference at all.
    {"[\\99999999999999999999]",
     "Unexpected character within '[...]' in regular expression"},
};

TEST(FilterTest, BackReferencesBeyondTheGroupsAreRefused) {
  for (const BackrefCase& c : kBackrefs) {
    // Adds the pattern to any failure in this round, as the expectations below do not all print
    // it.
    SCOPED_TRACE(c.pattern);
    const std::string directive = "[s{f=" + c.pattern + "}]=trace";
    if (!c.error.empty()) {
      try {
        parse_filter(directive, LevelFilter::Warn);
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_EQ(message(e), "error parsing log filter: invalid filter "
                              "directive '" +
                                  directive +
                                  "': invalid regular expression '" +
                                  c.pattern + "' for field 'f': " + c.error);
      }
      // A refused pattern leaves no filter to match against.
      continue;
    }
    // Outside any try block: an exception here fails the test and skips the remaining rows.
    Filter filter = parse_filter(directive, LevelFilter::Warn);
    EXPECT_NE(match_span(filter, "s", kOwn, {{"f", c.yes}}), kNoMatch);
    EXPECT_EQ(match_span(filter, "s", kOwn, {{"f", c.no}}), kNoMatch);
  }
}

TEST(FilterTest, TheDebugFormQuotesTheMessage) {
  try {
    parse_filter("velk_check_time=loud", LevelFilter::Warn);
    FAIL() << "accepted";
  } catch (const Error& e) {
    // The quoted message lacks the "error parsing log filter: " prefix that message() puts in
    // front of the same error.
    EXPECT_EQ(debug_form(e),
              "LogFilterParseError(FilterParseError { message: \"invalid "
              "filter directive 'velk_check_time=loud': unknown level 'loud' "
              "(expected off, error, warn, info, debug, trace or 0 to 5)\" })");
  }
}

TEST(FilterTest, SpansAreShownWhenSelectedOrEnabledAtTheirLevel) {
  Filter warn = parse_filter("", LevelFilter::Warn);
  EXPECT_FALSE(span_passes(warn, I, kOwn, kNoMatch, kNoMatch));
  Filter info = parse_filter("info", LevelFilter::Warn);
  EXPECT_TRUE(span_passes(info, I, kOwn, kNoMatch, kNoMatch));
  // Being selected is enough for a span to be shown: do_stuff appears at Info although the
  // directive that selects it lets events through only up to Error.
  Filter selected = parse_filter("error,[do_stuff]=error", LevelFilter::Warn);
  int own = match_span(selected, "do_stuff", kOwn, {});
  ASSERT_NE(own, kNoMatch);
  EXPECT_TRUE(span_passes(selected, I, kOwn, own, kNoMatch));
  // An Off directive is the exception. It matches the span but hides it, and "trace" does not
  // bring it back. Had match_span found nothing, the span would pass through "trace" and the
  // expectation would fail, so no separate check of the index is needed.
  Filter off = parse_filter("trace,[do_stuff]=off", LevelFilter::Warn);
  own = match_span(off, "do_stuff", kOwn, {});
  EXPECT_FALSE(span_passes(off, I, kOwn, own, kNoMatch));
}

// Span directives count towards the maximum as well as plain ones. The default level counts only
// when the string has no directive, so "off" gives Off despite the default of Warn.
TEST(FilterTest, MaxLevelIsTheMostVerboseDirective) {
  EXPECT_EQ(parse_filter("", LevelFilter::Warn).max_level, LevelFilter::Warn);
  EXPECT_EQ(parse_filter("off", LevelFilter::Warn).max_level, LevelFilter::Off);
  EXPECT_EQ(parse_filter("error,a=debug,[s]=info", LevelFilter::Warn).max_level,
            LevelFilter::Debug);
}

}  // namespace
}  // namespace velk::log
