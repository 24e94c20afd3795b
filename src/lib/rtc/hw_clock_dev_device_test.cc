// SPDX-License-Identifier: Apache-2.0
// HwClockDev on a real RTC driver. Run inside the test VM (tests/vm), where
// $VELK_RTC_DEVICE, or /dev/rtc0, is the kernel's rtc_cmos device; it changes
// the RTC.
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "rtc/hw_clock_dev.h"

namespace rtc {
namespace {

using velk::Errno;

std::string device() {
  const char* path = std::getenv("VELK_RTC_DEVICE");
  return path != nullptr ? path : "/dev/rtc0";
}

HwClockDev open_device() {
  auto result = HwClockDev::open(device());
  if (auto* error = std::get_if<Errno>(&result)) {
    ADD_FAILURE() << "open " << device() << ": errno " << error->value;
    std::abort();
  }
  return std::move(std::get<HwClockDev>(result));
}

// 2024-06-15 12:00:00, with fields the kernel does not use set to nonsense.
const RtcTime kJune{.tm_sec = 0,
                    .tm_min = 0,
                    .tm_hour = 12,
                    .tm_mday = 15,
                    .tm_mon = 5,
                    .tm_year = 124,
                    .tm_wday = 6,
                    .tm_yday = 400,
                    .tm_isdst = 1};

void expect_near(const RtcTime& got, const RtcTime& want) {
  EXPECT_EQ(got.tm_year, want.tm_year);
  EXPECT_EQ(got.tm_mon, want.tm_mon);
  EXPECT_EQ(got.tm_mday, want.tm_mday);
  EXPECT_EQ(got.tm_hour, want.tm_hour);
  EXPECT_EQ(got.tm_min, want.tm_min);
  EXPECT_GE(got.tm_sec, want.tm_sec);
  EXPECT_LE(got.tm_sec, want.tm_sec + 2);
}

TEST(RealRtc, SetThenGetOnTheSameReadOnlyHandle) {
  HwClockDev dev = open_device();
  EXPECT_EQ(::fcntl(dev.clk.get(), F_GETFL) & O_ACCMODE, O_RDONLY);
  ASSERT_EQ(dev.set_time(kJune), std::nullopt);
  auto read = dev.get_time();
  ASSERT_TRUE(std::holds_alternative<RtcTime>(read));
  expect_near(std::get<RtcTime>(read), kJune);
}

TEST(RealRtc, RefusedSetLeavesTheHandleUsable) {
  HwClockDev dev = open_device();
  ASSERT_EQ(dev.set_time(kJune), std::nullopt);
  RtcTime before_1970 = kJune;
  before_1970.tm_year = 69;
  auto refused = dev.set_time(before_1970);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->value, EINVAL);
  RtcTime no_month = kJune;
  no_month.tm_mon = 12;
  refused = dev.set_time(no_month);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->value, EINVAL);

  auto read = dev.get_time();
  ASSERT_TRUE(std::holds_alternative<RtcTime>(read));
  expect_near(std::get<RtcTime>(read), kJune);

  RtcTime march = kJune;
  march.tm_mon = 2;
  ASSERT_EQ(dev.set_time(march), std::nullopt);
  read = dev.get_time();
  ASSERT_TRUE(std::holds_alternative<RtcTime>(read));
  expect_near(std::get<RtcTime>(read), march);
}

}  // namespace
}  // namespace rtc
