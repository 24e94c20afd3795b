// SPDX-License-Identifier: Apache-2.0
#include "options/options.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

// Fills in command records, wraps each in Options and compares the whole text from debug_pretty
// with a literal, so field order, indentation, trailing commas and the missing line feed after the
// last brace are all pinned. Each case takes one alternative of the Command variant through the
// visitor that writes its nested record. The cases share no state. A change to the debug form has
// to be made in these literals too.
TEST(OptionsDebugForm, FindRTCJumpsNestsTheVariantAndItsFields) {
  FindRTCJumps jumps;
  jumps.rtc_device = "/dev/rtc0";
  // The offset is in seconds, so 7200 gives the "+02:00:00" below. The result is dereferenced
  // unchecked, so the fields must form a valid date-time.
  jumps.start_time = *make_date_time(2024, 1, 1, 0, 0, 0, 0, UtcOffset{7200});
  jumps.check_interval_duration = {8, 0};
  jumps.resolution_no_jump = {4, 0};
  // The nanoseconds are padded to nine digits and then lose their trailing zeros: "500000000"
  // becomes "5", hence "1.5s".
  jumps.resolution_jump = {1, 500'000'000};
  jumps.check_bucket_size = {1, 0};
  // One nanosecond needs the padding: without the leading zeros it would read as "0.1s".
  jumps.result_bucket_size = {0, 1};
  jumps.result_bucket_labels = BucketLabels::LowestTheoretical;
  jumps.output_order = OutputOrder::Offset;
  jumps.merge_by_offset = true;

  // The outer record puts "command" at four blanks and the nested one its fields at eight. The two
  // enums and the flag were set away from their defaults, so a writer that ignored them would fail
  // here.
  EXPECT_EQ(debug_pretty(Options{jumps}),
            "Options {\n"
            "    command: FindRTCJumps {\n"
            "        rtc_device: \"/dev/rtc0\",\n"
            "        start_time: 2024-01-01 0:00:00.0 +02:00:00,\n"
            "        check_interval_duration: 8s,\n"
            "        resolution_no_jump: 4s,\n"
            "        resolution_jump: 1.5s,\n"
            "        check_bucket_size: 1s,\n"
            "        result_bucket_size: 0.000000001s,\n"
            "        result_bucket_labels: LowestTheoretical,\n"
            "        output_order: Offset,\n"
            "        merge_by_offset: true,\n"
            "    },\n"
            "}");
}

// The C++ literal holds a real quote and a real 0x1b byte; the expected text holds a backslash
// before the quote and the four characters "\x1b". The "[31m" after it is printable and stays as
// it is.
TEST(OptionsDebugForm, TextsAreQuotedWithControlBytesEscaped) {
  EXPECT_EQ(debug_pretty(Options{NTPDrift{"a\"b\x1b[31m", {2, 0}, {5, 0}}}),
            "Options {\n"
            "    command: NTPDrift {\n"
            "        ntp_server: \"a\\\"b\\x1b[31m\",\n"
            "        warning_threshold: 2s,\n"
            "        critical_threshold: 5s,\n"
            "    },\n"
            "}");
  EXPECT_EQ(debug_pretty(Options{ReadRTC{"/dev/rtc1"}}),
            "Options {\n"
            "    command: ReadRTC {\n"
            "        rtc_device: \"/dev/rtc1\",\n"
            "    },\n"
            "}");
}

TEST(OptionsDebugForm, ChecksAndSetRTC) {
  // With whole seconds of 0 the zero is still written: 250'000'000 ns gives "0.25s". No perfdata
  // line appears, because the flag keeps its default of false.
  EXPECT_EQ(debug_pretty(Options{RTCDrift{{2, 0}, {0, 250'000'000}}}),
            "Options {\n"
            "    command: RTCDrift {\n"
            "        warning_threshold: 2s,\n"
            "        critical_threshold: 0.25s,\n"
            "    },\n"
            "}");
  // The flag shows only when given.
  EXPECT_EQ(debug_pretty(Options{NTPDrift{"::1", {2, 0}, {5, 0}, true}}),
            "Options {\n"
            "    command: NTPDrift {\n"
            "        ntp_server: \"::1\",\n"
            "        warning_threshold: 2s,\n"
            "        critical_threshold: 5s,\n"
            "        perfdata: true,\n"
            "    },\n"
            "}");
  EXPECT_EQ(debug_pretty(Options{NTPDrift{.ntp_server = "pool.test",
                                          .warning_threshold = {2, 0},
                                          .critical_threshold = {5, 0},
                                          .every_address = true,
                                          .samples = 4}}),
            "Options {\n"
            "    command: NTPDrift {\n"
            "        ntp_server: \"pool.test\",\n"
            "        warning_threshold: 2s,\n"
            "        critical_threshold: 5s,\n"
            "        every_address: true,\n"
            "        samples: 4,\n"
            "    },\n"
            "}");
  // A negative year with an offset of less than an hour: -1800 seconds must keep its minus sign
  // although the hour part is 00.
  SetRTC set{"/dev/rtc0",
             *make_date_time(-44, 3, 15, 7, 0, 0, 0, UtcOffset{-1800})};
  EXPECT_EQ(debug_pretty(Options{set}),
            "Options {\n"
            "    command: SetRTC {\n"
            "        rtc_device: \"/dev/rtc0\",\n"
            "        date_time: -0044-03-15 7:00:00.0 -00:30:00,\n"
            "    },\n"
            "}");
}

}  // namespace
}  // namespace velk
