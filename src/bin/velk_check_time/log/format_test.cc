// SPDX-License-Identifier: Apache-2.0
#include "log/format.h"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velk::log {
namespace {

using namespace std::chrono;

// 2024-05-01T12:00:00.123456Z
const system_clock::time_point kTime =
    system_clock::time_point(seconds(1714564800) + microseconds(123456));
// The text form of kTime, shared by the expected records; the two must change together.
const std::string kStamp = "2024-05-01T12:00:00.123456Z";

// Removes sequences made of the ESC byte, '[', digits or semicolons, and 'm'. An escaped ESC in a
// record is the four characters "\x1b" without the byte itself, so it stays. The regex is compiled
// once, on the first call.
std::string strip_colours(const std::string& s) {
  static const std::regex sequence("\x1b\\[[0-9;]*m");
  return std::regex_replace(s, sequence, "");
}

TEST(FormatTest, Timestamp) {
  EXPECT_EQ(format_timestamp(kTime), kStamp);
  EXPECT_EQ(format_timestamp(system_clock::time_point()),
            "1970-01-01T00:00:00.000000Z");
  // A leap day, and a fraction just short of a full second: the last three digits are cut off, not
  // rounded up into the next second.
  EXPECT_EQ(format_timestamp(system_clock::time_point(
                seconds(951782400) + nanoseconds(999'999'999))),
            "2000-02-29T00:00:00.999999Z");
}

TEST(FormatTest, LevelsAreRightAlignedInFiveColumns) {
  const std::pair<Level, std::string> cases[] = {{Level::Error, "ERROR"},
                                                 {Level::Warn, " WARN"},
                                                 {Level::Info, " INFO"},
                                                 {Level::Debug, "DEBUG"},
                                                 {Level::Trace, "TRACE"}};
  for (const auto& [level, text] : cases) {
    RecordParts r{kTime, level, {}, "velk_check_time", "Exiting", {}};
    EXPECT_EQ(format_record(r, false),
              kStamp + " " + text + " velk_check_time: Exiting\n");
  }
}

TEST(FormatTest, SpanContextFieldsAndMultiLineMessages) {
  std::vector<SpanField> span_fields = {{"device", "/dev/rtc0"}, {"n", "2"}};
  // The literal is split after "\x1b" because a following 'b' is a hex digit and would be read as
  // part of the escape.
  std::vector<Field> fields = {{"offset", "1s"},
                               {"name",
                                "a\x1b"
                                "b"}};
  // Line feeds in a message are kept, and the lines after the first get no timestamp or
  // indentation of their own.
  RecordParts in_span{kTime,
                      Level::Debug,
                      {{"do_stuff", nullptr}},
                      "velk_check_time",
                      "Options {\n    command: x,\n}",
                      {}};
  EXPECT_EQ(format_record(in_span, false),
            kStamp +
                " DEBUG do_stuff: velk_check_time: Options {\n"
                "    command: x,\n}\n");
  // Covers a span with fields next to one whose pointer is null, which shows no braces.
  RecordParts nested{
      kTime,   Level::Info, {{"outer", &span_fields}, {"inner", nullptr}},
      "panic", "m",         fields};
  EXPECT_EQ(format_record(nested, false),
            kStamp +
                "  INFO outer{device=/dev/rtc0 n=2}:inner: panic: m "
                "offset=1s name=a\\x1bb\n");
  // The first field follows the target after a single blank, with no gap for the absent message.
  RecordParts no_message{kTime, Level::Warn, {}, "velk_check_time", "", fields};
  EXPECT_EQ(format_record(no_message, false),
            kStamp + "  WARN velk_check_time: offset=1s name=a\\x1bb\n");
}

TEST(FormatTest, MessagesAreEscaped) {
  // Three kinds of control character: ESC, U+009B encoded in two bytes, and BEL. U+009B can
  // introduce a terminal sequence by itself, so escaping ESC alone would not be enough. The split
  // keeps "31" out of the hex escape.
  RecordParts r{kTime,
                Level::Error,
                {},
                "velk_check_time",
                "evil \x1b[2J\xc2\x9b"
                "31m text\a",
                {}};
  EXPECT_EQ(
      format_record(r, false),
      kStamp + " ERROR velk_check_time: evil \\x1b[2J\\u{9b}31m text\\x07\n");
}

TEST(FormatTest, Colours) {
  std::vector<Field> fields = {{"a", "1"}};
  RecordParts r{kTime, Level::Info, {{"do_stuff", nullptr}}, "velk_check_time",
                "msg", fields};
  // The message, the field value and the blanks stand outside every colour sequence.
  EXPECT_EQ(format_record(r, true),
            "\x1b[2m" + kStamp +
                "\x1b[0m \x1b[32m INFO\x1b[0m "
                "\x1b[1mdo_stuff\x1b[0m\x1b[2m:\x1b[0m "
                "\x1b[2mvelk_check_time\x1b[0m\x1b[2m:\x1b[0m msg "
                "\x1b[3ma\x1b[0m\x1b[2m=\x1b[0m1\n");
}

TEST(FormatTest, ColouredRecordsStripToThePlainOnes) {
  std::vector<SpanField> span_fields = {{"k", "v"}};
  // The ESC value checks that stripping removes the formatter's sequences and leaves escaped
  // content alone.
  std::vector<Field> fields = {{"a", "1"}, {"b", "\x1b"}};
  for (Level level :
       {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
    RecordParts r{kTime,
                  level,
                  {{"do_stuff", &span_fields}, {"x", nullptr}},
                  "velk_check_time",
                  "message",
                  fields};
    std::string coloured = format_record(r, true);
    // Without this check the next one would also hold if colours were never written.
    EXPECT_NE(coloured, format_record(r, false));
    EXPECT_EQ(strip_colours(coloured), format_record(r, false));
  }
  const std::pair<Level, std::string> colours[] = {
      {Level::Error, "\x1b[31mERROR"},
      {Level::Warn, "\x1b[33m WARN"},
      {Level::Info, "\x1b[32m INFO"},
      {Level::Debug, "\x1b[34mDEBUG"},
      {Level::Trace, "\x1b[35mTRACE"}};
  for (const auto& [level, text] : colours) {
    RecordParts r{kTime, level, {}, "t", "m", {}};
    // The reset and the blank are part of the search, so the colour must cover the level text and
    // end right after it.
    EXPECT_NE(format_record(r, true).find(text + "\x1b[0m "), std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace velk::log
