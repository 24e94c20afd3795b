// SPDX-License-Identifier: Apache-2.0
#include "jumps/report.h"

#include <gtest/gtest.h>

#include "error/error.h"
#include "helpers/test_files.h"
#include "helpers/test_times.h"
#include "log/facility.h"

namespace velk {
namespace {

using testing::dt;
using testing::dur;
using testing::plus;
using testing::secs;

using Lines = std::vector<std::string>;

// Builds sample sets by hand and checks how the report groups them into entries, labels, sorts and
// merges these, and lays them out in columns. Samples are given as seconds after this midnight
// with their offsets, which keeps the expected times and bit patterns easy to work out. Most tests
// compare whole lines from report_lines; the grouping table looks at build_entries alone, with and
// without tracing, since the two take different paths through the loop.
const DateTime kT0 = dt(2024, 1, 1, 0, 0, 0);

// Samples at seconds after 00:00:00 with their offsets.
Results samples(
    std::initializer_list<std::pair<int64_t, SignedDuration>> list) {
  Results results;
  for (const auto& [s, offset] : list) {
    DateTime t = plus(kT0, secs(s));
    // The reading is derived from the offset so that the two agree. The sum is dereferenced
    // unchecked, so a test must keep it within the date-time range.
    results.emplace(t, ProbeResult{*checked_add(t, offset), offset});
  }
  return results;
}

// The samples of the search's worked example.
Results worked_example() {
  return samples({{0, secs(0)},
                  {4, secs(0)},
                  {5, secs(-3600)},
                  {6, secs(-3600)},
                  {8, secs(-3600)}});
}

// The same with the RTC back at offset 0 s from 00:00:13 on.
Results with_return() {
  Results r = worked_example();
  // The added check times, 13 and 16, are not among those of the worked example, so both are taken
  // over.
  r.merge(samples({{13, secs(0)}, {16, secs(0)}}));
  return r;
}

ReportOptions options(OutputOrder order = OutputOrder::CheckTime,
                      bool merge = false,
                      BucketLabels labels = BucketLabels::LowestOccurring,
                      SignedDuration bucket = secs(10)) {
  return ReportOptions{bucket, labels, order, merge};
}

// The first run holds seconds 0 and 4, 000000 and 000100, which differ in one bit: 000_00. The
// second holds 5, 6 and 8, or 000101, 000110 and 001000, whose four low bits all vary: 00____. The
// relative column is the label minus the minimum, so 0s less -1h gives 1h.
TEST(Report, WorkedExample) {
  Lines lines = report_lines(worked_example(), options());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Calculated minimal offset is -1h");
  EXPECT_EQ(lines[1],
            "2024-01-01 00:00:00 2024-01-01 00:00:04                  0s      "
            "            1h 01111100 0000 00001 00000 000000 000_00");
  EXPECT_EQ(lines[2],
            "2024-01-01 00:00:05 2024-01-01 00:00:08                 -1h      "
            "            0s 01111100 0000 00001 00000 000000 00____");
  // Four columns of 19 characters, each followed by a space, make 80, and the pattern adds 39.
  EXPECT_EQ(lines[1].size(), 119u);
  EXPECT_EQ(lines[2].size(), 119u);
}

// Two runs share the label 0s, and the stable sort must leave the one from 00:00:00 ahead of the
// one from 00:00:13. Seconds 13 and 16 are 001101 and 010000, hence 0___0_.
TEST(Report, OffsetOrderKeepsCheckTimeOrderAmongEqualLabels) {
  Lines lines = report_lines(with_return(), options(OutputOrder::Offset));
  EXPECT_EQ(lines,
            (Lines{"Calculated minimal offset is -1h",
                   "2024-01-01 00:00:05 2024-01-01 00:00:08                 "
                   "-1h                  0s 01111100 0000 00001 00000 000000 "
                   "00____",
                   "2024-01-01 00:00:00 2024-01-01 00:00:04                  "
                   "0s                  1h 01111100 0000 00001 00000 000000 "
                   "000_00",
                   "2024-01-01 00:00:13 2024-01-01 00:00:16                  "
                   "0s                  1h 01111100 0000 00001 00000 000000 "
                   "0___0_"}));
}

// Sorting puts the two 0s runs side by side, so they merge into one entry at the earlier time.
// Their seconds 000_00 and 0___0_ become 0---0-: a bit keeps its digit where both patterns show
// the same one, and the others turn into dashes.
TEST(Report, OffsetOrderMergedByOffset) {
  Lines lines = report_lines(with_return(), options(OutputOrder::Offset, true));
  EXPECT_EQ(lines,
            (Lines{"Calculated minimal offset is -1h",
                   "2024-01-01 00:00:05                                     "
                   "-1h                  0s 01111100 0000 00001 00000 000000 "
                   "00____",
                   "2024-01-01 00:00:00                                      "
                   "0s                  1h 01111100 0000 00001 00000 000000 "
                   "0---0-"}));
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 119u);
}

// In check-time order the labels are 0s, -1h and 0s. No neighbours are equal, so nothing is joined
// and the patterns stay as they were; each entry still becomes a Single, which leaves its end
// column blank.
TEST(Report, CheckTimeOrderMergedOnlyDropsTheRangeEnds) {
  Lines lines =
      report_lines(with_return(), options(OutputOrder::CheckTime, true));
  EXPECT_EQ(lines,
            (Lines{"Calculated minimal offset is -1h",
                   "2024-01-01 00:00:00                                      "
                   "0s                  1h 01111100 0000 00001 00000 000000 "
                   "000_00",
                   "2024-01-01 00:00:05                                     "
                   "-1h                  0s 01111100 0000 00001 00000 000000 "
                   "00____",
                   "2024-01-01 00:00:13                                      "
                   "0s                  1h 01111100 0000 00001 00000 000000 "
                   "0___0_"}));
}

TEST(Report, SingleSample) {
  Results one = samples({{5, secs(-7)}});
  // The label is the offset as it occurred, -7s, although its bucket is a different value.
  EXPECT_EQ(report_lines(one, options()),
            (Lines{"Calculated minimal offset is -7s",
                   "2024-01-01 00:00:05                                     "
                   "-7s                  0s 01111100 0000 00001 00000 000000 "
                   "000101"}));
  // Bucketed toward zero under the theoretical labels.
  Lines theoretical =
      report_lines(one, options(OutputOrder::CheckTime, false,
                                BucketLabels::LowestTheoretical, secs(5)));
  EXPECT_EQ(theoretical[0], "Calculated minimal offset is -5s");
  // Column 40 is where the offset starts, after two columns of 19 and their spaces; 39 characters
  // cover the offset, a space and the relative offset.
  EXPECT_EQ(theoretical[1].substr(40, 39),
            "                -5s                  0s");
}

// Without entries there is no minimum, so the message takes the place of the first line and no
// other line follows.
TEST(Report, NoResults) {
  EXPECT_EQ(report_lines(Results{}, options()),
            (Lines{"Could not determine a minimal offset, presumably because "
                   "we have no results"}));
}

// Entries as "first-last label" with seconds after 00:00:00.
Lines entries_of(const Results& results, SignedDuration bucket,
                 BucketLabels labels) {
  Lines out;
  for (const ReportEntry& e : build_entries(results, bucket, labels)) {
    std::string text;
    if (const auto* s = std::get_if<Single>(&e.time)) {
      // Only whole seconds are kept, which is enough because the samples lie on whole seconds
      // after kT0.
      text = std::to_string((s->value - kT0).seconds);
    } else {
      const Range& r = std::get<Range>(e.time);
      text = std::to_string((r.start_value - kT0).seconds) + "-" +
             std::to_string((r.end_value - kT0).seconds);
    }
    out.push_back(text + " " + to_string(e.offset));
  }
  return out;
}

TEST(Report, GroupingTable) {
  struct Case {
    const char* name;
    Results results;
    SignedDuration bucket;
    BucketLabels labels;
    Lines entries;
  };
  // An occurring label is the lowest offset met so far: for 12, 10 and 14 it goes from 12s to 10s
  // and stays. A theoretical label is the bucket value, 10s from the first sample on.
  const auto occurring = BucketLabels::LowestOccurring;
  const auto theoretical = BucketLabels::LowestTheoretical;
  // The label moves inside the bucket, and later offsets equal it.
  const Results moving_label = samples({{0, secs(12)},
                                        {1, secs(10)},
                                        {2, secs(14)},
                                        {3, secs(10)},
                                        {4, secs(10)},
                                        {5, secs(12)}});
  // What decides is the distance between bucket values, not between offsets: 10s and 19s both fall
  // to 10s and join, while 9s and 10s fall to 0s and 10s and split. A split ends the entry for
  // good, so a later return to the same offset starts a new one.
  const Case cases[] = {
      {"-3 and +3 share the bucket 0",
       samples({{0, secs(-3)}, {1, secs(3)}}),
       secs(5),
       theoretical,
       {"0-1 0s"}},
      {"lowest occurring",
       samples({{0, secs(12)}, {1, secs(10)}, {2, secs(14)}}),
       secs(10),
       occurring,
       {"0-2 10s"}},
      {"lowest theoretical",
       samples({{0, secs(12)}, {1, secs(10)}, {2, secs(14)}}),
       secs(10),
       theoretical,
       {"0-2 10s"}},
      {"far apart in one bucket",
       samples({{0, secs(10)}, {1, secs(19)}}),
       secs(10),
       occurring,
       {"0-1 10s"}},
      {"close across a boundary",
       samples({{0, secs(9)}, {1, secs(10)}}),
       secs(10),
       occurring,
       {"0 9s", "1 10s"}},
      {"theoretical across a boundary",
       samples({{0, secs(9)}, {1, secs(10)}}),
       secs(10),
       theoretical,
       {"0 0s", "1 10s"}},
      {"negative buckets round up",
       samples({{0, secs(-12)}, {1, secs(-19)}}),
       secs(10),
       theoretical,
       {"0-1 -10s"}},
      {"runs, not sets",
       samples({{0, secs(0)}, {1, secs(30)}, {2, secs(0)}}),
       secs(10),
       occurring,
       {"0 0s", "1 30s", "2 0s"}},
      // A bucket below half a second leaves offsets as they are; bucket
      // values 50 ms apart are different buckets, 49 ms apart the same.
      {"49 ms",
       samples({{0, secs(0)}, {1, dur(0, 49'000'000)}}),
       dur(0, 1'000'000),
       occurring,
       {"0-1 0s"}},
      {"50 ms",
       samples({{0, secs(0)}, {1, dur(0, 50'000'000)}}),
       dur(0, 1'000'000),
       occurring,
       {"0 0s", "1 50ms"}},
      {"equal to the lowest after a change",
       moving_label,
       secs(10),
       occurring,
       {"0-5 10s"}},
      {"equal to the bucket after a change",
       moving_label,
       secs(10),
       theoretical,
       {"0-5 10s"}},
      // Bucketing 700 ms again gives -300 ms: an offset equal to the label
      // still moves a theoretical label, never an occurring one.
      {"theoretical label not its own bucket",
       samples({{0, dur(1, 700'000'000)},
                {1, dur(0, 700'000'000)},
                {2, dur(0, 700'000'000)}}),
       secs(1),
       theoretical,
       {"0-2 -300ms"}},
      {"occurring label not its own bucket",
       samples({{0, dur(1, 700'000'000)},
                {1, dur(1, 700'000'000)},
                {2, dur(0, 700'000'000)},
                {3, dur(0, 700'000'000)}}),
       secs(1),
       occurring,
       {"0-1 1s700ms", "2-3 700ms"}},
  };
  // The same entries whether or not each comparison is traced.
  for (bool trace : {false, true}) {
    log::testing::TempDir dir;
    // Tracing turns off the shortcut grow_by_equal_offsets, since every comparison must then be
    // logged. Running the table both ways holds the shortcut to the results of the plain loop.
    if (trace) {
      std::vector<log::Layer> layers;
      layers.push_back(log::Layer{
          log::parse_filter("velk_check_time=trace", log::LevelFilter::Trace),
          log::FileWriter{
              UniqueFd(log::testing::open_for_append(dir.path + "/log"))},
          false});
      log::install(std::move(layers));
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (trace ? ", traced" : ""));
      EXPECT_EQ(entries_of(c.results, c.bucket, c.labels), c.entries);
    }
    // Removes the layer while its directory still exists, and leaves logging off for the tests
    // that follow.
    log::install({});
  }
}

TEST(Report, PatternIsThatOfPushingEveryCheckTime) {
  // Over the turn of the year, so that every field varies, with a second
  // offset in the same bucket.
  const int64_t s = 31'622'398;  // 2024-12-31 23:59:58
  // 31'622'400 seconds are the 366 days of 2024, so these samples run from two seconds before the
  // new year to two after it. The 1s offset in the middle shares bucket 0s but differs from the
  // label, so the run grows by the shortcut, then by a single grow(), then by the shortcut again,
  // and the varying bits must add up across all three.
  Results r = samples({{s, secs(0)},
                       {s + 1, secs(0)},
                       {s + 2, secs(1)},
                       {s + 3, secs(0)},
                       {s + 4, secs(0)}});
  std::vector<ReportEntry> entries =
      build_entries(r, secs(10), BucketLabels::LowestOccurring);
  ASSERT_EQ(entries.size(), 1u);
  const Range* range = std::get_if<Range>(&entries[0].time);
  ASSERT_NE(range, nullptr);
  // The reference pattern is built one check time at a time. The loop pushes the first one again,
  // which changes nothing, as it differs from itself in no bit.
  RtcTimeBitPattern pushed = bit_pattern_from(r.begin()->first);
  for (const auto& [time, result] : r) pushed = push(pushed, time);
  EXPECT_EQ(range->pattern, pushed);
  // December is 1011 and January 0000, so only the bit that is 0 in both stays: _0__. Days 31 and
  // 1 share just their lowest bit, giving ____1.
  EXPECT_EQ(to_string(range->pattern),
            "0111110_ _0__ ____1 _0___ ___0__ ___0__");
  EXPECT_EQ(jump_time_text(range->start_value), "2024-12-31 23:59:58");
  EXPECT_EQ(jump_time_text(range->end_value), "2025-01-01 00:00:02");
}

// The first three offsets form one entry labelled 10s, the lowest of them. The relative column
// counts from that label, so the entry at 40s shows 30s.
TEST(Report, RelativeOffsetFromTheLowestOccurringLabel) {
  Results r =
      samples({{0, secs(12)}, {1, secs(10)}, {2, secs(14)}, {3, secs(40)}});
  Lines lines = report_lines(r, options());
  EXPECT_EQ(lines[0], "Calculated minimal offset is 10s");
  EXPECT_EQ(lines[1].substr(40, 39), "                10s                  0s");
  EXPECT_EQ(lines[2].substr(40, 39), "                40s                 30s");
}

TEST(Report, ColumnsCountCharactersNotBytes) {
  Results r = samples({{0, dur(0, -250'000)}, {1, secs(3)}});
  // A 1 ms bucket leaves these offsets unrounded, so the microseconds reach the columns. The
  // relative offset of the second entry is 3s less -250µs, which is 3s250µs.
  Lines lines = report_lines(
      r, options(OutputOrder::CheckTime, false, BucketLabels::LowestOccurring,
                 dur(0, 1'000'000)));
  EXPECT_EQ(lines[0], "Calculated minimal offset is -250\u00b5s");
  EXPECT_EQ(lines[1],
            "2024-01-01 00:00:00                                  -250\u00b5s "
            "                 0s 01111100 0000 00001 00000 000000 000000");
  EXPECT_EQ(lines[2],
            "2024-01-01 00:00:01                                      3s "
            "            3s250\u00b5s 01111100 0000 00001 00000 000000 000001");
  EXPECT_EQ(lines[1].size(), 120u);  // 119 characters, µ takes two bytes
}

TEST(Report, LongColumnsShiftTheRest) {
  // One nanosecond short of two days, which prints as 27 characters. A column width is only a
  // minimum, so the text is printed whole and pushes what follows 8 characters to the right.
  SignedDuration long_offset = dur(-172'799, -999'999'999);
  Results r = samples({{0, long_offset}});
  Lines lines = report_lines(r, options());
  EXPECT_EQ(to_string(long_offset), "-1d23h59m59s999ms999\u00b5s999ns");
  EXPECT_EQ(lines[1],
            "2024-01-01 00:00:00                     "
            "-1d23h59m59s999ms999\u00b5s999ns                  0s "
            "01111100 0000 00001 00000 000000 000000");
}

TEST(Report, CheckTimeOutsideThePatternYearsIsAnError) {
  Results r;
  // The last second before 1900, the first year a pattern can hold. The sample is put in directly,
  // with a reading equal to its check time; start_run computes the pattern at once, so the error
  // comes before any line is made.
  DateTime t = dt(1899, 12, 31, 23, 59, 59);
  r.emplace(t, ProbeResult{t, secs(0)});
  try {
    report_lines(r, options());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(message(e), "error formatting time: year 1899 is before 1900");
  }
}

}  // namespace
}  // namespace velk
