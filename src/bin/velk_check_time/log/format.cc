// SPDX-License-Identifier: Apache-2.0
#include "log/format.h"

#include <ctime>

#include <fmt/format.h>

#include "log/text.h"

namespace velk::log {
namespace {

// The terminal sequences the records use.
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kBlue = "\x1b[34m";
constexpr std::string_view kMagenta = "\x1b[35m";

// Both views point at string literals, so they stay valid after style_of returns.
struct LevelStyle {
  std::string_view text;  // right-aligned in five columns
  std::string_view colour;
};

LevelStyle style_of(Level level) {
  switch (level) {
    case Level::Error:
      return {"ERROR", kRed};
    case Level::Warn:
      return {" WARN", kYellow};
    case Level::Info:
      return {" INFO", kGreen};
    case Level::Debug:
      return {"DEBUG", kBlue};
    case Level::Trace:
      return {"TRACE", kMagenta};
  }
  // Reached only for a value outside the enumerators; the text keeps the five-column width.
  return {"?????", kReset};
}

// Appends `text` wrapped in `style` when colours are on.
void styled(std::string& out, bool ansi, std::string_view style,
            std::string_view text) {
  if (ansi) out += style;
  out += text;
  // Each piece closes its own style, so nothing carries over into the blanks or the next piece.
  if (ansi) out += kReset;
}

void field(std::string& out, bool ansi, std::string_view name,
           std::string_view value) {
  styled(out, ansi, kItalic, name);
  styled(out, ansi, kDim, "=");
  // Only the value is escaped, so control characters in it cannot act on the terminal. The name is
  // written as it stands.
  append_escaped(out, value);
}

}  // namespace

std::string format_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  auto seconds = micros / 1'000'000;
  auto fraction = micros % 1'000'000;
  // Division truncates towards zero, so times before 1970 give a negative fraction. For -1
  // microsecond, 0 and -1 become -1 second and 999999, which prints as 23:59:59.999999 on the day
  // before the epoch.
  if (fraction < 0) {
    fraction += 1'000'000;
    seconds -= 1;
  }
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                     tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec, fraction);
}

std::string format_record(const RecordParts& record, bool ansi) {
  std::string out;
  out.reserve(128 + record.message.size());
  styled(out, ansi, kDim, format_timestamp(record.time));
  out += ' ';
  LevelStyle level = style_of(record.level);
  styled(out, ansi, level.colour, level.text);
  out += ' ';
  for (const SpanContext& span : record.spans) {
    styled(out, ansi, kBold, span.name);
    // A null pointer and an empty list both leave out the braces.
    if (span.fields != nullptr && !span.fields->empty()) {
      styled(out, ansi, kBold, "{");
      bool first = true;
      for (const SpanField& f : *span.fields) {
        if (!first) out += ' ';
        first = false;
        field(out, ansi, f.name, f.value);
      }
      styled(out, ansi, kBold, "}");
    }
    styled(out, ansi, kDim, ":");
  }
  // The blank follows the last span only; between spans the colon alone separates, as in
  // "outer:inner: ".
  if (!record.spans.empty()) out += ' ';
  styled(out, ansi, kDim, record.target);
  styled(out, ansi, kDim, ":");
  out += ' ';
  append_escaped(out, record.message);
  // The target is already followed by a blank, so without a message the first field needs none.
  bool need_blank = !record.message.empty();
  for (const Field& f : record.fields) {
    if (need_blank) out += ' ';
    need_blank = true;
    field(out, ansi, f.name, f.value);
  }
  out += '\n';
  return out;
}

}  // namespace velk::log
