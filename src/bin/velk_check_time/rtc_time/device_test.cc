// SPDX-License-Identifier: Apache-2.0
#include "rtc_time/device.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "error/error.h"
#include "error/error_of.h"

namespace velk {
namespace {

using namespace std::string_literals;

// Each case expects an exception. The second path needs the "s" suffix: it keeps the NUL byte and
// what follows it in the string. Cut at the NUL, the path would be "/dev/null", which opens, and
// no error would come.
TEST(OpenRtcDevice, FailuresBecomeRtcOpenError) {
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexistent/rtc",
       "error opening the RTC: No such file or directory (os error 2)"},
      {"/dev/null\0/dev/rtc0"s,
       "error opening the RTC: Invalid argument (os error 22)"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(error_of([&] { open_rtc_device(path); }), text);
  }
}

TEST(OpenRtcDevice, TheDeviceOwnsTheDescriptor) {
  // Declared outside the block so that the number outlives the device.
  int fd;
  {
    rtc::HwClockDev device = open_rtc_device("/dev/null");
    fd = device.clk.get();
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  }
  // The block's end has destroyed the device, so the descriptor must be closed. Opening another
  // file before this check could reuse the number and spoil it.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

struct ReadCase {
  const char* name;
  std::variant<rtc::RtcTime, Errno> read;
  std::string time;     ///< the date-time's text; empty for a failure
  std::string failure;  ///< the Error's message
};

// Months count from 0 and years from 1900, so month 2 of year 124 is March 2024, and month 12 is
// one past December.
TEST(DateTimeOfRead, TimeOrError) {
  const ReadCase cases[] = {
      {"a read record", rtc::RtcTime{5, 0, 12, 1, 2, 124, 0, 0, 0},
       "2024-03-01 12:00:05.0 +00:00:00", ""},
      {"a failed read", Errno{EIO}, "",
       "error reading time from RTC: EIO: Input/output error"},
      {"a record that is no date-time",
       rtc::RtcTime{0, 0, 0, 1, 12, 124, 0, 0, 0}, "",
       "error converting time from unix timestamp: month was not in range"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string time;
    // When the call throws, the assignment is not reached and the time stays empty, as the failing
    // rows expect. A success must give an empty error text.
    EXPECT_EQ(error_of([&] { time = to_string(date_time_of_read(c.read)); }),
              c.failure);
    EXPECT_EQ(time, c.time);
  }
}

}  // namespace
}  // namespace velk
