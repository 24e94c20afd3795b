// SPDX-License-Identifier: Apache-2.0
// The log records of the probe, the search and the report, read back from a
// log file layer.
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "error/error.h"
#include "helpers/rtc_model.h"
#include "helpers/test_times.h"
#include "jumps/check_time.h"
#include "jumps/report.h"
#include "jumps/search.h"
#include "log/facility.h"

namespace velk {
namespace {

using testing::dt;
using testing::plus;
using testing::secs;

// Runs a probe, a search and a report with a log file installed, then compares the records in that
// file with the expected text. LogFile owns both the installed layer and the file, so each test
// creates it before the calls it observes and reads the records while it is still alive. Fixed
// clocks make the times in the records predictable. The counter is shared by the tests and must be
// cleared before use.
int clock_reads = 0;

DateTime probe_clock() {
  ++clock_reads;
  return dt(2025, 6, 10, 8, 15, 42);
}

/// Installs one file layer with `directives` for the test's length.
class LogFile {
 public:
  // mkstemp replaces the X's in the string's own buffer, so `name` is the real path only after the
  // call. The descriptor then passes to the layer's writer, and the path is kept for reading and
  // unlinking.
  explicit LogFile(std::string_view directives) {
    std::string name = ::testing::TempDir() + "velk_jumps_log.XXXXXX";
    int fd = ::mkstemp(name.data());
    if (fd < 0) ADD_FAILURE() << "cannot create " << name;
    path_ = name;
    std::vector<log::Layer> layers;
    layers.push_back(
        log::Layer{log::parse_filter(directives, log::LevelFilter::Trace),
                   log::FileWriter{UniqueFd(fd)}, false});
    log::install(std::move(layers));
  }
  ~LogFile() {
    // Replaces the layers with none, so that later tests do not log into this file.
    log::install({});
    ::unlink(path_.c_str());
  }

  /// "LEVEL message" of every record, the timestamp and target cut off.
  std::vector<std::string> records() const {
    std::ifstream in(path_);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      // The first space ends the timestamp and the level follows it; the target with its colon and
      // space is 17 characters long, and the message starts right after. Five characters are
      // enough for the levels expected here: DEBUG, TRACE and ERROR.
      size_t level = line.find(' ');
      size_t target = line.find("velk_check_time: ");
      if (level == std::string::npos || target == std::string::npos) {
        ADD_FAILURE() << "not a record: " << line;
        continue;
      }
      std::string name = line.substr(level + 1, 5);
      out.push_back(name + " " + line.substr(target + 17));
    }
    return out;
  }

 private:
  std::string path_;
};

// An offset of -1h takes the probe through other_reading rather than the shortcut, and the one
// clock read supplies the time after "At".
TEST(LogRecords, ProbeAtDebug) {
  LogFile file("debug");
  RtcModel model;
  model.offset_at = [](const DateTime&) { return secs(-3600); };
  clock_reads = 0;
  check_time(model.access(), dt(2024, 3, 1, 12, 0, 5), probe_clock);
  EXPECT_EQ(clock_reads, 1);
  EXPECT_EQ(file.records(),
            (std::vector<std::string>{
                "DEBUG At 2025-06-10 08:15:42: Checked time 2024-03-01 "
                "12:00:05 got 2024-03-01 11:00:05 (offset -1h)"}));
}

TEST(LogRecords, NoProbeRecordOrClockReadBelowDebug) {
  LogFile file("info");
  RtcModel model;
  clock_reads = 0;
  check_time(model.access(), dt(2024, 3, 1, 12, 0, 5), probe_clock);
  EXPECT_EQ(clock_reads, 0);
  EXPECT_TRUE(file.records().empty());
}

// Lies years after the interval searched, so a write of this time can be told from a probe.
DateTime search_clock() { return dt(2030, 5, 6, 7, 8, 9); }

// The offset jumps at 5 s. The middle of 0 and 8 is 4, still at 0s; that of 4 and 8 is 6, already
// at -1h; that of 4 and 6 is 5, which pins the jump between 4 and 5. The five samples 0, 4, 5, 6
// and 8 then give four bucket comparisons.
TEST(LogRecords, MidPointsAndBucketComparisonsAtTrace) {
  LogFile file("velk_check_time=trace");
  RtcModel model;
  const DateTime t0 = dt(2024, 1, 1, 0, 0, 0);
  model.offset_at = [t0](const DateTime& t) {
    return t < plus(t0, secs(5)) ? secs(0) : secs(-3600);
  };
  Results results =
      search_jumps(model.access(),
                   SearchParams{t0, secs(8), secs(4), secs(1), secs(1)}, {},
                   search_clock)
          .results;
  // Called for its trace records alone; the lines it returns are not needed.
  report_lines(results, ReportOptions{secs(10), BucketLabels::LowestOccurring,
                                      OutputOrder::CheckTime, false});
  std::vector<std::string> traces;
  for (const std::string& r : file.records()) {
    // The trace level also lets the DEBUG records of the probes through, which are left out here.
    if (r.starts_with("TRACE")) traces.push_back(r);
  }
  const std::string d = "2024-01-01 00:00:0";
  EXPECT_EQ(traces,
            (std::vector<std::string>{
                "TRACE Calculated mid point between " + d + "0 and " + d +
                    "8 to be " + d + "4",
                "TRACE Calculated mid point between " + d + "4 and " + d +
                    "8 to be " + d + "6",
                "TRACE Calculated mid point between " + d + "4 and " + d +
                    "6 to be " + d + "5",
                "TRACE Checking if 0s and 0s belong into the same bucket "
                "(calculated buckets are 0s and 0s)",
                "TRACE Checking if 0s and -1h belong into the same bucket "
                "(calculated buckets are 0s and -1h)",
                "TRACE Checking if -1h and -1h belong into the same bucket "
                "(calculated buckets are -1h and -1h)",
                "TRACE Checking if -1h and -1h belong into the same bucket "
                "(calculated buckets are -1h and -1h)",
            }));
}

// The second write fails and ends the search, and setting the clock back is then refused with
// EBUSY. The caller gets an Error, while the failed restore shows up only as a log record.
TEST(LogRecords, FailedRestoreIsAnErrorRecord) {
  LogFile file("error");
  RtcModel model;
  model.fail_set_at = 2;
  model.refuse = [](const DateTime& t) {
    return t == search_clock() ? std::optional<int>{EBUSY} : std::nullopt;
  };
  EXPECT_THROW(search_jumps(model.access(),
                            SearchParams{dt(2024, 1, 1, 0, 0, 0), secs(8),
                                         secs(4), secs(1), secs(1)},
                            {}, search_clock),
               Error);
  EXPECT_EQ(file.records(),
            (std::vector<std::string>{
                "ERROR Could not set the RTC back to the current time: error "
                "setting RTC to time: EBUSY: Device or resource busy"}));
}

}  // namespace
}  // namespace velk
