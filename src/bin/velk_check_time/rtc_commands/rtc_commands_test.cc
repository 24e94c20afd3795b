// SPDX-License-Identifier: Apache-2.0
// read-rtc and set-rtc against ioctl wrappers of this test's own, which take
// the place of the real ones at link time, so that the device can report what
// a real driver refuses or does not keep.
#include "rtc_commands/rtc_commands.h"

#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error/error.h"
#include "helpers/test_times.h"
#include "rtc/hw_clock_dev.h"

namespace {

/// What the fake ioctls answer.
struct Device {
  rtc::RtcTime holds;  ///< what RTC_RD_TIME reports
  int read_errno;      ///< RTC_RD_TIME fails with this when not 0
  int set_errno;       ///< RTC_SET_TIME fails with this when not 0
};

/// The answers, and what the fake ioctls were asked.
struct FakeRtc {
  Device device{};
  std::vector<std::string> calls;
  int fd = -1;
};

FakeRtc fake;

}  // namespace

namespace rtc::ffi {

int rtc_rd_time(int fd, RtcTime* time) {
  fake.calls.push_back("read");
  fake.fd = fd;
  if (fake.device.read_errno != 0) {
    errno = fake.device.read_errno;
    return -1;
  }
  *time = fake.device.holds;
  return 0;
}

int rtc_set_time(int fd, const RtcTime* time) {
  fake.calls.push_back(
      "set " + std::to_string(time->tm_year + 1900) + "-" +
      std::to_string(time->tm_mon + 1) + "-" + std::to_string(time->tm_mday) +
      " " + std::to_string(time->tm_hour) + ":" + std::to_string(time->tm_min) +
      ":" + std::to_string(time->tm_sec));
  fake.fd = fd;
  if (fake.device.set_errno != 0) {
    errno = fake.device.set_errno;
    return -1;
  }
  return 0;
}

}  // namespace rtc::ffi

namespace velk {
namespace {

using Strings = std::vector<std::string>;

// Any file that opens serves as the device: the fake answers the ioctls.
constexpr const char* kDevice = "/dev/null";

rtc::RtcTime record(int sec, int min, int hour, int mday, int mon, int year) {
  return rtc::RtcTime{sec, min, hour, mday, mon, year, 0, 0, 0};
}

using testing::dt;

// 2024-01-01 00:30:00.75 at +02:00:00.
const DateTime kToSet = dt(2024, 1, 1, 0, 30, 0, 750'000'000, 2 * 3600);
const char* const kSettingLine =
    "Setting RTC to time: 2024-01-01 0:30:00.75 +02:00:00";

Device holding(rtc::RtcTime time) { return Device{time, 0, 0}; }
Device refusing_read(int error) { return Device{{}, error, 0}; }
Device refusing_set(int error) { return Device{{}, 0, error}; }

struct Case {
  const char* name;
  std::function<void()> command;
  Device device;
  Strings lines;        ///< standard output
  std::string failure;  ///< the Error's message; empty for success
  Strings calls;        ///< the ioctls, in order
};

TEST(RtcCommands, OutputFailuresAndDeviceCalls) {
  auto read = [] { read_rtc(ReadRTC{kDevice}); };
  auto set = [] { set_rtc(SetRTC{kDevice, kToSet}); };
  const rtc::RtcTime kMarch = record(5, 0, 12, 1, 2, 124);
  const Case cases[] = {
      {"read-rtc prints the time at UTC",
       read,
       holding(kMarch),
       {"RTC time is 2024-03-01 12:00:05.0 +00:00:00"},
       "",
       {"read"}},
      {"read-rtc of day 0 prints nothing",
       read,
       holding(record(0, 0, 0, 0, 2, 124)),
       {},
       "error converting time from unix timestamp: day was not in range",
       {"read"}},
      {"read-rtc of month 12",
       read,
       holding(record(0, 0, 0, 1, 12, 124)),
       {},
       "error converting time from unix timestamp: month was not in range",
       {"read"}},
      {"read-rtc refused",
       read,
       refusing_read(EBUSY),
       {},
       "error reading time from RTC: EBUSY: Device or resource busy",
       {"read"}},
      {"set-rtc writes the wall-clock fields without the fraction",
       set,
       holding(record(0, 30, 0, 1, 0, 124)),
       {kSettingLine, "RTC time is 2024-01-01 0:30:00.0 +00:00:00"},
       "",
       {"set 2024-1-1 0:30:0", "read"}},
      {"set-rtc on a device that does not keep the time",
       set,
       holding(kMarch),
       {kSettingLine, "RTC time is 2024-03-01 12:00:05.0 +00:00:00"},
       "",
       {"set 2024-1-1 0:30:0", "read"}},
      {"set-rtc refused: no read-back",
       set,
       refusing_set(EACCES),
       {kSettingLine},
       "error setting RTC to time: EACCES: Permission denied",
       {"set 2024-1-1 0:30:0"}},
      {"set-rtc whose read-back fails",
       set,
       refusing_read(EIO),
       {kSettingLine},
       "error reading time from RTC: EIO: Input/output error",
       {"set 2024-1-1 0:30:0", "read"}},
      {"set-rtc whose read-back is no date-time",
       set,
       holding(record(60, 30, 0, 1, 0, 124)),
       {kSettingLine},
       "error converting time from unix timestamp: second was not in range",
       {"set 2024-1-1 0:30:0", "read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = FakeRtc{c.device, {}, -1};
    std::string failure;
    ::testing::internal::CaptureStdout();
    try {
      c.command();
    } catch (const Error& e) {
      failure = message(e);
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string expected_out;
    for (const std::string& line : c.lines) expected_out += line + "\n";
    EXPECT_EQ(out, expected_out);
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(fake.calls, c.calls);
    // The device is closed on every path, the error paths included.
    ASSERT_GE(fake.fd, 0);
    EXPECT_EQ(::fcntl(fake.fd, F_GETFD), -1);
  }
}

}  // namespace
}  // namespace velk
