// SPDX-License-Identifier: Apache-2.0
// The jump search on a device node whose ioctl wrappers are this test's own,
// linked in place of the real ones, so that the device can break the ioctl
// contract in the middle of a search.
#include <cerrno>
#include <map>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/test_files.h"
#include "helpers/test_times.h"
#include "jumps/check_time.h"
#include "jumps/search.h"
#include "log/panic.h"
#include "output/output.h"
#include "rtc/hw_clock_dev.h"
#include "rtc_time/rtc_time_wrapper.h"

namespace {

/// What the fake ioctls return, call by call, and what they took.
struct FakeKernel {
  std::map<int, int> set_results;  ///< n-th set (from 1): its result, else 0
  std::map<int, int> get_results;  ///< n-th read (from 1): its result, else 0
  int sets = 0;
  int gets = 0;
  rtc::RtcTime held;
  int taken_fd = -1;  ///< gets each time that a set took, as a line
};

FakeKernel kernel;

/// -1 comes with EBUSY.
int result_of(const std::map<int, int>& results, int call) {
  auto it = results.find(call);
  int result = it == results.end() ? 0 : it->second;
  errno = result == -1 ? EBUSY : 0;
  return result;
}

}  // namespace

namespace rtc::ffi {

int rtc_rd_time(int, RtcTime* time) {
  int result = result_of(kernel.get_results, ++kernel.gets);
  if (result == 0) *time = kernel.held;
  return result;
}

int rtc_set_time(int, const RtcTime* time) {
  int result = result_of(kernel.set_results, ++kernel.sets);
  if (result == 0) {
    kernel.held = *time;
    velk::write_all(
        kernel.taken_fd,
        velk::jump_time_text(velk::to_date_time(velk::RtcTimeWrapper{*time})) +
            "\n");
  }
  return result;
}

}  // namespace rtc::ffi

namespace velk {
namespace {

using log::testing::TempDir;
using testing::dt;
using testing::secs;

DateTime fixed_now() { return dt(2030, 5, 6, 7, 8, 9, 123'456'789); }

struct PanicCase {
  const char* name;
  std::map<int, int> set_results;
  std::map<int, int> get_results;
  std::vector<std::string> taken;   ///< the times the RTC was set to
  std::vector<std::string> logged;  ///< the log file, place of the assertion
                                    ///< as N
};

// The record of a panic on an ioctl result.
std::vector<std::string> ioctl_panic(int result) {
  return {
      "ERROR panic: thread 'main' panicked at 'assertion `left == right` "
      "failed",
      "  left: " + std::to_string(result),
      " right: 0': src/lib/rtc/hw_clock_dev.cc:N"};
}

std::vector<std::string> joined(std::vector<std::string> a,
                                const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Without the colour-free layer's time stamps and the assertion's line.
std::vector<std::string> records(const std::string& text) {
  static const std::regex stamp(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z ");
  static const std::regex place("hw_clock_dev\\.cc:[0-9]+");
  return lines_of(std::regex_replace(std::regex_replace(text, stamp, ""), place,
                                     "hw_clock_dev.cc:N"));
}

const std::string kNow = "2030-05-06 07:08:09";

// With no offset the search sets 0 s, 8 s and 4 s after midnight, then now.
const PanicCase kCases[] = {
    {"third set",
     {{3, 1}},
     {},
     {"2024-01-01 00:00:00", "2024-01-01 00:00:08", kNow},
     ioctl_panic(1)},
    {"second read",
     {},
     {{2, 7}},
     {"2024-01-01 00:00:00", "2024-01-01 00:00:08", kNow},
     ioctl_panic(7)},
    {"restore refused",
     {{3, 1}, {4, -1}},
     {},
     {"2024-01-01 00:00:00", "2024-01-01 00:00:08"},
     joined({"ERROR velk_check_time: Could not set the RTC back to the "
             "current time: error setting RTC to time: EBUSY: Device or "
             "resource busy"},
            ioctl_panic(1))},
    {"restore breaks too",
     {{3, 1}, {4, 2}},
     {},
     {"2024-01-01 00:00:00", "2024-01-01 00:00:08"},
     joined(ioctl_panic(2), ioctl_panic(1))},
    // Nothing changed yet.
    {"first set", {{1, -2}}, {}, {}, ioctl_panic(-2)},
    // The final set is the restore; it is not tried twice.
    {"final set",
     {{4, 3}},
     {},
     {"2024-01-01 00:00:00", "2024-01-01 00:00:08", "2024-01-01 00:00:04"},
     ioctl_panic(3)},
};

TEST(SearchPanic, TheRtcIsSetBackToNowBeforeThePanicReport) {
  for (const PanicCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string log_file = dir.path + "/log";
    std::string taken_file = dir.path + "/taken";
    auto [status, text] = log::testing::in_child(log_file, [&] {
      log::testing::log_to(log_file, "error");
      rtc::set_panic_handler(&panic);
      kernel.set_results = c.set_results;
      kernel.get_results = c.get_results;
      kernel.taken_fd = log::testing::open_for_append(taken_file);
      auto opened = rtc::HwClockDev::open("/dev/null");
      const auto& device = std::get<rtc::HwClockDev>(opened);
      search_jumps(access_device(device),
                   SearchParams{dt(2024, 1, 1, 0, 0, 0), secs(8), secs(4),
                                secs(1), secs(1)},
                   {}, fixed_now);
    });
    EXPECT_EQ(status, kAbnormalExitStatus);
    EXPECT_EQ(lines_of(log::testing::read_file(taken_file)), c.taken);
    EXPECT_EQ(records(text), c.logged);
  }
}

}  // namespace
}  // namespace velk
