// SPDX-License-Identifier: Apache-2.0
#include "checks/report.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "error/error.h"
#include "error/error_of.h"
#include "helpers/child_output.h"

namespace velk {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Pins the exact wording, layout and exit codes of the shared report functions: uptime text, the
// rating of a difference, the status line, threshold validation and the RTC and NTP reports. Pure
// text and rating functions run from parameter tables. Report calls that return run under
// captured_lines, which redirects the process's standard output, while calls that end the process
// run in a child through EXPECT_EXIT or run_in_child. Inputs are mostly built with secs, whose two
// parts carry the same sign: -3.5s is secs(-3, -500'000'000).
SignedDuration secs(int64_t s, int32_t ns = 0) { return {s, ns}; }

Thresholds thresholds(SignedDuration warning, SignedDuration critical) {
  return Thresholds{warning, critical};
}

// Runs `body` with standard output sent to a temporary file and returns what
// it wrote, split into lines (the last line feed ends the last line).
template <typename Body>
std::vector<std::string> captured_lines(Body body) {
  // Text buffered earlier has to leave first; otherwise the later flush would write it to the
  // temporary file and it would count as output of `body`.
  std::fflush(stdout);
  FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  // Keeps a second descriptor on the real output, so that it can be put back once descriptor 1 has
  // been pointed at the file.
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(file), STDOUT_FILENO);
  // `body` must return normally, because the steps that restore standard output simply follow it.
  // A test that expects an error catches it inside `body`, and reports that end the process are
  // not run here.
  body();
  // Flushed while descriptor 1 still points at the file; after the next dup2 any buffered text
  // would reach the real output and be missing from the result.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string text;
  // The duplicated descriptor shares its file position with `file`, so writing has left that
  // position at the end and reading must go back to the start.
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  // `start` is one past the last line feed, so it equals the size when the text ends in one, and
  // also when nothing was written. "a\n\n" gives "a" and "", which is why an expected list with a
  // closing empty line ends in "".
  EXPECT_EQ(start, text.size()) << "output does not end in a line feed";
  return lines;
}

// ---- format_uptime ----------------------------------------------------------

struct UptimeCase {
  uint64_t seconds;
  const char* text;
};

class FormatUptimeTest : public ::testing::TestWithParam<UptimeCase> {};

TEST_P(FormatUptimeTest, Text) {
  EXPECT_EQ(format_uptime(GetParam().seconds), GetParam().text);
}

// Units that are zero are left out, even between others: 86461 is 86400 + 61, so it reads "1d 1m
// 1s" without hours. Only a total of zero prints "0s". Days are the largest unit, hence "14d". The
// last case is the largest uint64_t: 213503982334601 days leave 25215 seconds, which is 7h and
// 15s.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatUptimeTest,
    ::testing::Values(
        UptimeCase{0, "0s"}, UptimeCase{1, "1s"}, UptimeCase{59, "59s"},
        UptimeCase{60, "1m"}, UptimeCase{61, "1m 1s"}, UptimeCase{3600, "1h"},
        UptimeCase{3601, "1h 1s"}, UptimeCase{3660, "1h 1m"},
        UptimeCase{86399, "23h 59m 59s"}, UptimeCase{86400, "1d"},
        UptimeCase{86461, "1d 1m 1s"}, UptimeCase{90061, "1d 1h 1m 1s"},
        UptimeCase{1209600, "14d"},
        UptimeCase{18446744073709551615ull, "213503982334601d 7h 15s"}));

// ---- classify ---------------------------------------------------------------

struct ClassifyCase {
  SignedDuration diff;
  SignedDuration warning;
  SignedDuration critical;
  Status status;
};

class ClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTest, Status) {
  const ClassifyCase& c = GetParam();
  EXPECT_EQ(classify(c.diff, thresholds(c.warning, c.critical)), c.status);
}

// The size of `diff` is compared, so each boundary appears on both sides of zero. In the
// sub-second case -250'000 ns is 250µs in size, above the 100µs warning and below the 1s critical
// threshold. With equal thresholds, whatever passes the warning one also passes the critical one.
// INT64_MIN seconds has no positive counterpart in int64_t, so its size cannot be had by plain
// negation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyTest,
    ::testing::Values(
        // Thresholds 2s and 5s: both tests are strict.
        ClassifyCase{secs(0), secs(2), secs(5), Status::Ok},
        ClassifyCase{secs(1, 999'999'999), secs(2), secs(5), Status::Ok},
        ClassifyCase{secs(2), secs(2), secs(5), Status::Ok},
        ClassifyCase{secs(2, 1), secs(2), secs(5), Status::Warning},
        ClassifyCase{secs(5), secs(2), secs(5), Status::Warning},
        ClassifyCase{secs(5, 1), secs(2), secs(5), Status::Critical},
        ClassifyCase{secs(3600), secs(2), secs(5), Status::Critical},
        // The sign plays no part.
        ClassifyCase{secs(-2), secs(2), secs(5), Status::Ok},
        ClassifyCase{secs(-3), secs(2), secs(5), Status::Warning},
        ClassifyCase{secs(-5), secs(2), secs(5), Status::Warning},
        ClassifyCase{secs(-5, -1), secs(2), secs(5), Status::Critical},
        ClassifyCase{secs(0, -250'000), secs(0, 100'000), secs(1),
                     Status::Warning},
        // Equal thresholds: WARNING cannot occur.
        ClassifyCase{secs(5), secs(5), secs(5), Status::Ok},
        ClassifyCase{secs(5, 1'000'000), secs(5), secs(5), Status::Critical},
        ClassifyCase{secs(-5, -1'000'000), secs(5), secs(5), Status::Critical},
        // Zero thresholds: only an exact zero is OK.
        ClassifyCase{secs(0), secs(0), secs(0), Status::Ok},
        ClassifyCase{secs(0, 1), secs(0), secs(0), Status::Critical},
        ClassifyCase{secs(0, -1), secs(0), secs(0), Status::Critical},
        // The most negative duration saturates instead of wrapping to OK.
        ClassifyCase{secs(INT64_MIN, -999'999'999), secs(2), secs(5),
                     Status::Critical}));

// ---- status_line ------------------------------------------------------------

struct StatusLineCase {
  Status status;
  // Goes into the sentence before the word "time", as in "RTC time".
  const char* reference;
  SignedDuration warning;
  SignedDuration critical;
  const char* line;
};

class StatusLineTest : public ::testing::TestWithParam<StatusLineCase> {};

TEST_P(StatusLineTest, Text) {
  const StatusLineCase& c = GetParam();
  // No difference is passed in: the line is built from the status as given and can state only a
  // bound, not the measured value.
  EXPECT_EQ(
      status_line(c.status, c.reference, thresholds(c.warning, c.critical)),
      c.line);
}

// OK and WARNING both quote the warning threshold, CRITICAL quotes the critical one. Thresholds
// print as compound durations, so 90 seconds becomes "1m30s" and half a second "500ms". Zero
// thresholds keep the same sentence, although "less than 0s" then stands for an exact match.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusLineTest,
    ::testing::Values(
        StatusLineCase{Status::Ok, "RTC", secs(2), secs(5),
                       "OK: System time and RTC time differ by less than 2s"},
        StatusLineCase{Status::Warning, "RTC", secs(2), secs(5),
                       "WARNING: System time and RTC time differ by more "
                       "than 2s"},
        StatusLineCase{Status::Critical, "RTC", secs(2), secs(5),
                       "CRITICAL: System time and RTC time differ by more "
                       "than 5s"},
        StatusLineCase{Status::Ok, "NTP", secs(90), secs(120),
                       "OK: System time and NTP time differ by less than "
                       "1m30s"},
        StatusLineCase{Status::Warning, "NTP", secs(0, 500'000'000), secs(1),
                       "WARNING: System time and NTP time differ by more "
                       "than 500ms"},
        StatusLineCase{Status::Critical, "NTP", secs(1), secs(2),
                       "CRITICAL: System time and NTP time differ by more "
                       "than 2s"},
        StatusLineCase{Status::Ok, "RTC", secs(0), secs(0),
                       "OK: System time and RTC time differ by less than 0s"}));

// ---- validate_thresholds ----------------------------------------------------

TEST(ValidateThresholdsTest, ConvertsBoth) {
  Thresholds t = validate_thresholds({2, 0}, {5, 250});
  EXPECT_EQ(t.warning, secs(2));
  EXPECT_EQ(t.critical, secs(5, 250));
}

TEST(ValidateThresholdsTest, AcceptsEqualAndZeroThresholds) {
  // Only a warning threshold above the critical one is refused, so equal pairs pass, nanoseconds
  // included.
  Thresholds equal = validate_thresholds({5, 7}, {5, 7});
  EXPECT_EQ(equal.warning, secs(5, 7));
  EXPECT_EQ(equal.critical, secs(5, 7));
  Thresholds zero = validate_thresholds({0, 0}, {0, 0});
  EXPECT_EQ(zero.warning, secs(0));
  EXPECT_EQ(zero.critical, secs(0));
}

// 9'223'372'036'854'775'807 is INT64_MAX, the last second count that fits the signed type. The
// extra nanosecond on the critical side keeps the pair in order and shows that the nanoseconds
// survive at the limit.
TEST(ValidateThresholdsTest, LargestSignedSecondsConvert) {
  Thresholds t = validate_thresholds({9'223'372'036'854'775'807ull, 0},
                                     {9'223'372'036'854'775'807ull, 1});
  EXPECT_EQ(t.critical, secs(INT64_MAX, 1));
}

TEST(ValidateThresholdsTest, OutOfRangeSecondsThrowTimeConversionError) {
  // One second past INT64_MAX, first as warning, then as critical, then both at the unsigned
  // maximum. The first pair is also out of order, with a warning far above 1s, yet it must throw
  // and not exit with UNKNOWN: a failed conversion is reported ahead of the order check.
  for (auto [warning, critical] :
       {std::pair<UnsignedDuration, UnsignedDuration>{
            {9'223'372'036'854'775'808ull, 0}, {1, 0}},
        {{1, 0}, {9'223'372'036'854'775'808ull, 0}},
        {{UINT64_MAX, 0}, {UINT64_MAX, 0}}}) {
    try {
      validate_thresholds(warning, critical);
      ADD_FAILURE() << "no error for " << warning.seconds << " / "
                    << critical.seconds;
    } catch (const Error& e) {
      EXPECT_TRUE(std::holds_alternative<TimeConversionError>(e.kind));
    }
  }
}

TEST(ValidateThresholdsDeathTest, WarningAboveCriticalEndsWithUnknown) {
  // Seconds first, then nanoseconds.
  EXPECT_EXIT(validate_thresholds({10, 0}, {5, 0}),
              ::testing::ExitedWithCode(3), "");
  // The seconds are equal here, so the single nanosecond between 2 and 1 decides. EXPECT_EXIT
  // matches standard error only; the line on standard output is checked by the next test.
  EXPECT_EXIT(validate_thresholds({5, 2}, {5, 1}), ::testing::ExitedWithCode(3),
              "");
}

TEST(ValidateThresholdsTest, WarningAboveCriticalPrintsTheUnknownLine) {
  // Run in a child so the capture sees the line before the process ends.
  ChildOutput out = run_in_child([] { validate_thresholds({10, 0}, {5, 0}); });
  EXPECT_EQ(out.status, 3);
  EXPECT_THAT(out.lines, ElementsAre("UNKNOWN: Warning threshold is above "
                                     "critical threshold"));
  EXPECT_TRUE(out.ends_in_line_feed);
}

// ---- the two report layouts -------------------------------------------------

// Boot time 2023-11-14 19:26:40 and up 2h 46m 40s.
const HostUptime kHost{*date_time_from_unix_seconds(1'699'990'000), 10'000};

TEST(ReportRtcDriftTest, OkLayoutWithBootTimeAndUptime) {
  // The two times lie 123456 microseconds apart, which gives "123ms456µs". Whole seconds still
  // print a fraction, ".0", and the 10'000 seconds of kHost read 2h 46m 40s.
  DateTime system = date_time_from_unix_micros(1'700'000'000'123'456);
  DateTime rtc = date_time_from_unix_micros(1'700'000'000'000'000);
  std::vector<std::string> lines = captured_lines([&] {
    report_rtc_drift(Status::Ok, thresholds(secs(2), secs(5)), system, rtc,
                     system - rtc, kHost);
  });
  EXPECT_THAT(
      lines,
      ElementsAre("OK: System time and RTC time differ by less than 2s", "",
                  "System time: 2023-11-14 22:13:20.123456 +00:00:00",
                  "RTC    time: 2023-11-14 22:13:20.0 +00:00:00", "",
                  "Difference : 123ms456µs", "",
                  "Boot time: 2023-11-14 19:26:40.0 +00:00:00",
                  "Uptime: 2h 46m 40s", ""));
}

TEST(ReportRtcDriftTest, AnUnreadBootTimeIsThrownAfterTheDifference) {
  DateTime t = date_time_from_unix_micros(1'700'000'000'000'000);
  // The boot time holds an error in place of a date, while the uptime of 10'000 seconds is valid;
  // one failed half is enough to make the report throw.
  HostUptime host{UptimeError{IoError{0, "Could not find btime in /proc/stat"}},
                  10'000};
  // The run ends UNKNOWN, so performance data, when asked for, is left out.
  const std::vector<Perfdatum> asked =
      rtc_drift_perfdata(secs(6), thresholds(secs(2), secs(5)));
  // The same lines are expected with and without performance data, so the second round proves that
  // the pairs are dropped from a status line that is already printed when the error is thrown.
  for (const std::vector<Perfdatum>& perfdata :
       {std::vector<Perfdatum>{}, asked}) {
    SCOPED_TRACE(perfdata_text(perfdata));
    std::string failure;
    std::vector<std::string> lines = captured_lines([&] {
      // The error is caught inside the capture, so standard output is restored and the lines
      // printed before the throw are kept. The throw also comes before the exit that CRITICAL
      // would otherwise cause, or this process would end here.
      failure = error_of([&] {
        report_rtc_drift(Status::Critical, thresholds(secs(2), secs(5)), t, t,
                         secs(6), host, perfdata);
      });
    });
    EXPECT_THAT(lines,
                ElementsAre("CRITICAL: System time and RTC time differ by more "
                            "than 5s",
                            "", "System time: 2023-11-14 22:13:20.0 +00:00:00",
                            "RTC    time: 2023-11-14 22:13:20.0 +00:00:00", "",
                            "Difference : 6s", ""));
    EXPECT_EQ(failure,
              "error reading system boot time or uptime: Could not find btime "
              "in /proc/stat");
  }
}

TEST(ReportRtcDriftTest, PerfdataEndsTheStatusLine) {
  DateTime t = date_time_from_unix_micros(1'700'000'000'000'000);
  const Thresholds limits = thresholds(secs(2), secs(5));
  // -3.5s is beyond the 2s warning threshold, but the report is told OK below: it prints the
  // status it is given and does not rate again. OK is needed for the call to return and the
  // capture to finish.
  const std::vector<Perfdatum> perfdata =
      rtc_drift_perfdata(secs(-3, -500'000'000), limits);
  std::vector<std::string> lines = captured_lines([&] {
    report_rtc_drift(Status::Ok, limits, t, t, secs(-3, -500'000'000), kHost,
                     perfdata);
  });
  // Both times are the same `t`, so "-3s500ms" can come only from the difference passed in. The
  // performance data has it as decimal seconds, "-3.5s", followed by the two thresholds as bare
  // numbers.
  EXPECT_THAT(lines,
              ElementsAre("OK: System time and RTC time differ by less than "
                          "2s|drift=-3.5s;2;5",
                          "", "System time: 2023-11-14 22:13:20.0 +00:00:00",
                          "RTC    time: 2023-11-14 22:13:20.0 +00:00:00", "",
                          "Difference : -3s500ms", "",
                          "Boot time: 2023-11-14 19:26:40.0 +00:00:00",
                          "Uptime: 2h 46m 40s", ""));
}

// The difference is zero in both calls, so the exit code follows the status argument alone: 1 for
// WARNING, 2 for CRITICAL.
TEST(ReportRtcDriftDeathTest, WarningAndCriticalEndTheProcess) {
  DateTime t = date_time_from_unix_micros(0);
  EXPECT_EXIT(report_rtc_drift(Status::Warning, thresholds(secs(2), secs(5)), t,
                               t, secs(0), kHost),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(report_rtc_drift(Status::Critical, thresholds(secs(2), secs(5)),
                               t, t, secs(0), kHost),
              ::testing::ExitedWithCode(2), "");
}

struct NtpReportCase {
  // The NTP time relative to the system time: a positive offset means that the system clock is
  // behind.
  SignedDuration offset;
  std::vector<std::string> lines;
};

// Instantiated as Cases/ReportNtpDriftTest, so the plain tests below that share the name form a
// suite of their own and do not use this fixture.
class ReportNtpDriftTest : public ::testing::TestWithParam<NtpReportCase> {};

TEST_P(ReportNtpDriftTest, OkLayout) {
  DateTime ntp_time = date_time_from_unix_micros(1'700'000'000'123'456);
  std::vector<std::string> lines = captured_lines([&] {
    report_ntp_drift(Status::Ok, thresholds(secs(1), secs(2)), ntp_time,
                     GetParam().offset);
  });
  EXPECT_THAT(lines, ElementsAreArray(GetParam().lines));
}

// The sign picks the closing sentence: 250ms is "behind", while -1ns, the smallest negative
// offset, is "ahead". Zero falls on the "ahead" side too, so only a strictly positive offset reads
// "behind".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportNtpDriftTest,
    ::testing::Values(
        NtpReportCase{
            secs(0, 250'000'000),
            {"OK: System time and NTP time differ by less than 1s", "",
             "NTP    time: 2023-11-14 22:13:20.123456 +00:00:00", "",
             "Clock offset: 250ms,", "System time is behind NTP time", ""}},
        NtpReportCase{
            secs(0, -1),
            {"OK: System time and NTP time differ by less than 1s", "",
             "NTP    time: 2023-11-14 22:13:20.123456 +00:00:00", "",
             "Clock offset: -1ns,", "System time is ahead of NTP time", ""}},
        NtpReportCase{
            secs(0),
            {"OK: System time and NTP time differ by less than 1s", "",
             "NTP    time: 2023-11-14 22:13:20.123456 +00:00:00", "",
             "Clock offset: 0s,", "System time is ahead of NTP time", ""}}));

TEST(ReportNtpDriftTest, PerfdataEndsTheStatusLine) {
  DateTime ntp_time = date_time_from_unix_micros(1'700'000'000'123'456);
  const Thresholds limits = thresholds(secs(1), secs(2));
  // -49'619 ns appears twice in the output: as "-0.000049619s" in the performance data and as
  // "-49µs619ns" in the report. Only the offset carries thresholds; delay and stratum are bare
  // values.
  const std::vector<Perfdatum> perfdata =
      ntp_drift_perfdata(secs(0, -49'619), secs(0, 102'345), 10, limits);
  std::vector<std::string> lines = captured_lines([&] {
    report_ntp_drift(Status::Ok, limits, ntp_time, secs(0, -49'619), perfdata);
  });
  EXPECT_THAT(
      lines,
      ElementsAre("OK: System time and NTP time differ by less than "
                  "1s|offset=-0.000049619s;1;2 delay=0.000102345s "
                  "stratum=10",
                  "", "NTP    time: 2023-11-14 22:13:20.123456 +00:00:00", "",
                  "Clock offset: -49µs619ns,",
                  "System time is ahead of NTP time", ""));
}

TEST(ReportNtpDriftTest, AddressLinesAfterTheReport) {
  DateTime ntp_time = date_time_from_unix_micros(1'700'000'000'123'456);
  const Thresholds limits = thresholds(secs(1), secs(2));
  std::vector<Perfdatum> perfdata =
      ntp_drift_perfdata(secs(0, 250'000'000), secs(0, 120'000), 2, limits);
  // A count without thresholds but with a range: value 1, minimum 0, maximum 2. The empty warning
  // and critical fields stay as separators, giving "answered=1;;;0;2".
  perfdata.push_back(count_datum("answered", 1, 0, 2));
  const std::vector<std::string> addresses{
      "1 of 2 addresses answered:", "127.0.0.1:123: Connection refused",
      "127.0.0.2:123: offset 250ms, delay 120µs, stratum 2, shown above", ""};
  // The empty braces leave the rated line unset, so the usual sentence is built from the
  // thresholds. The address lines follow the report's closing empty line unchanged, and bring
  // their own empty line at the end.
  std::vector<std::string> lines = captured_lines([&] {
    report_ntp_drift(Status::Ok, limits, ntp_time, secs(0, 250'000'000),
                     perfdata, {}, addresses);
  });
  EXPECT_THAT(
      lines,
      ElementsAre(
          "OK: System time and NTP time differ by less than "
          "1s|offset=0.25s;1;2 delay=0.00012s stratum=2 "
          "answered=1;;;0;2",
          "", "NTP    time: 2023-11-14 22:13:20.123456 +00:00:00", "",
          "Clock offset: 250ms,", "System time is behind NTP time", "",
          "1 of 2 addresses answered:", "127.0.0.1:123: Connection refused",
          "127.0.0.2:123: offset 250ms, delay 120µs, stratum 2, "
          "shown above",
          ""));
}

TEST(ReportNtpDriftTest, RatedLineAndDetailsOfNts) {
  DateTime ntp_time = date_time_from_unix_micros(1'700'000'000'123'456);
  const std::string details[] = {"NTS: authenticated by x"};
  // Empty fields at the end are dropped, so this prints "certificate=5s;14" with no trailing
  // semicolons, unlike the inner empty fields of a count with a range.
  const std::vector<Perfdatum> perfdata = {
      Perfdatum{"certificate", "5", "s", "14", "", {}, {}}};
  // A rated line replaces the usual sentence, and the performance data is attached to it in the
  // same way. The details come last with nothing added after them, so this output does not end in
  // an empty line.
  std::vector<std::string> lines = captured_lines([&] {
    report_ntp_drift(Status::Ok, thresholds(secs(1), secs(2)), ntp_time,
                     secs(0), perfdata, "OK: rated here", details);
  });
  EXPECT_THAT(
      lines,
      ElementsAre("OK: rated here|certificate=5s;14", "",
                  "NTP    time: 2023-11-14 22:13:20.123456 +00:00:00", "",
                  "Clock offset: 0s,", "System time is ahead of NTP time", "",
                  "NTS: authenticated by x"));
}

// The pairs of each check, with the thresholds in plain seconds.
TEST(CheckPerfdataTest, LabelsAndForms) {
  // 0.5s and 90s show the plain form: no trailing zeros, and no "1m30s" as in the status line.
  const Thresholds limits = thresholds(secs(0, 500'000'000), secs(90));
  EXPECT_EQ(perfdata_text(rtc_drift_perfdata(secs(1, 250'000'000), limits)),
            "drift=1.25s;0.5;90");
  EXPECT_EQ(
      perfdata_text(rtc_drift_perfdata(secs(0), thresholds(secs(0), secs(0)))),
      "drift=0s;0;0");
  // One nanosecond is the smallest step and needs all nine decimals.
  EXPECT_EQ(perfdata_text(ntp_drift_perfdata(secs(-3), secs(0, 1), 1, limits)),
            "offset=-3s;0.5;90 delay=0.000000001s stratum=1");
  // 4294967295.000000005 has 19 significant digits, more than a double can hold, so the text has
  // to come from the integer seconds and nanoseconds. The delay may be negative and keeps its
  // sign.
  EXPECT_EQ(perfdata_text(ntp_drift_perfdata(
                secs(4'294'967'295, 5), secs(0, -250'000'000), 15, limits)),
            "offset=4294967295.000000005s;0.5;90 delay=-0.25s stratum=15");
}

// The offsets fit their status here, 1.5s between the thresholds and -3s beyond the critical one,
// but the exit code again comes from the status passed in.
TEST(ReportNtpDriftDeathTest, WarningAndCriticalEndTheProcess) {
  DateTime t = date_time_from_unix_micros(0);
  EXPECT_EXIT(report_ntp_drift(Status::Warning, thresholds(secs(1), secs(2)), t,
                               secs(1, 500'000'000)),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(report_ntp_drift(Status::Critical, thresholds(secs(1), secs(2)),
                               t, secs(-3)),
              ::testing::ExitedWithCode(2), "");
}

}  // namespace
}  // namespace velk
