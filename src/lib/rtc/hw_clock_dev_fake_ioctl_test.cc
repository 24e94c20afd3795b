// SPDX-License-Identifier: Apache-2.0
// HwClockDev against ioctl wrappers of this test's own, linked in place of the
// real ones, so the device can answer what no driver does.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "rtc/hw_clock_dev.h"

namespace {

/// What the fake ioctls return, and what they saw.
struct FakeKernel {
  int result = 0;
  int error = 0;
  rtc::RtcTime fill;
  rtc::RtcTime written;
  int calls = 0;
  int last_fd = -1;
};

FakeKernel kernel;

}  // namespace

namespace rtc::ffi {

int rtc_rd_time(int fd, RtcTime* time) {
  ++kernel.calls;
  kernel.last_fd = fd;
  if (kernel.result == 0) *time = kernel.fill;
  errno = kernel.error;
  return kernel.result;
}

int rtc_set_time(int fd, const RtcTime* time) {
  ++kernel.calls;
  kernel.last_fd = fd;
  if (kernel.result == 0) kernel.written = *time;
  errno = kernel.error;
  return kernel.result;
}

}  // namespace rtc::ffi

namespace rtc {
namespace {

using velk::Errno;

class FakeIoctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel = FakeKernel{};
    auto result = HwClockDev::open("/dev/null");
    ASSERT_TRUE(std::holds_alternative<HwClockDev>(result));
    dev_ = std::move(std::get<HwClockDev>(result));
  }
  void TearDown() override { set_panic_handler(nullptr); }

  HwClockDev dev_;
};

const RtcTime kSample{.tm_sec = 5,
                      .tm_min = 0,
                      .tm_hour = 12,
                      .tm_mday = 1,
                      .tm_mon = 2,
                      .tm_year = 124,
                      .tm_wday = 9,
                      .tm_yday = -3,
                      .tm_isdst = 7};

TEST_F(FakeIoctlTest, GetTimeReturnsTheRecordAsTheKernelFilledIt) {
  kernel.fill = kSample;
  auto result = dev_.get_time();
  ASSERT_TRUE(std::holds_alternative<RtcTime>(result));
  EXPECT_EQ(std::get<RtcTime>(result), kSample);
  EXPECT_EQ(kernel.calls, 1);
  EXPECT_EQ(kernel.last_fd, dev_.clk.get());
}

TEST_F(FakeIoctlTest, SetTimeWritesTheRecordUnchanged) {
  // Not even the fields the kernel ignores are touched.
  EXPECT_EQ(dev_.set_time(kSample), std::nullopt);
  EXPECT_EQ(kernel.written, kSample);
  EXPECT_EQ(kernel.calls, 1);
}

TEST_F(FakeIoctlTest, MinusOneGivesTheErrnoAndNoRetry) {
  kernel.result = -1;
  kernel.error = EBUSY;
  auto read = dev_.get_time();
  ASSERT_TRUE(std::holds_alternative<Errno>(read));
  EXPECT_EQ(std::get<Errno>(read).value, EBUSY);
  kernel.error = EINVAL;
  auto set = dev_.set_time(kSample);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->value, EINVAL);
  EXPECT_EQ(kernel.calls, 2);
}

using FakeIoctlDeathTest = FakeIoctlTest;

TEST_F(FakeIoctlDeathTest, OtherResultOfGetTimePanicsNamingBothValues) {
  kernel.result = 5;
  EXPECT_DEATH(dev_.get_time(),
               "assertion `left == right` failed\n  left: 5\n right: 0");
}

TEST_F(FakeIoctlDeathTest, OtherResultOfSetTimePanicsNamingBothValues) {
  kernel.result = -2;
  EXPECT_DEATH(dev_.set_time(kSample),
               "assertion `left == right` failed\n  left: -2\n right: 0");
}

void exiting_handler(std::string_view message, std::source_location) {
  std::string text = "custom handler: ";
  text += message;
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  ::_exit(7);
}

TEST_F(FakeIoctlDeathTest, InstalledHandlerReceivesThePanic) {
  set_panic_handler(&exiting_handler);
  kernel.result = 1;
  EXPECT_EXIT(dev_.get_time(), ::testing::ExitedWithCode(7),
              "custom handler: assertion `left == right` failed\n  left: 1\n"
              " right: 0");
}

void returning_handler(std::string_view, std::source_location) {}

TEST_F(FakeIoctlDeathTest, PanicAbortsEvenWhenTheHandlerReturns) {
  set_panic_handler(&returning_handler);
  kernel.result = 3;
  EXPECT_EXIT(dev_.set_time(kSample), ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
}  // namespace rtc
