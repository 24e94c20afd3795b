// SPDX-License-Identifier: Apache-2.0
#include "rtc/hw_clock_dev.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace rtc {
namespace {

using velk::Errno;

// A scratch directory of this test's own.
class HwClockDevTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "hw_clock_dev_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!file_.empty()) ::unlink(file_.c_str());
    ::rmdir(dir_.c_str());
  }

  // A FIFO that no process writes to.
  std::string make_fifo() {
    file_ = dir_ + "/fifo";
    EXPECT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    return file_;
  }

  // A readable regular file with some bytes in it: no RTC.
  std::string make_file() {
    file_ = dir_ + "/not-an-rtc";
    std::ofstream(file_) << "0123456789\n";
    return file_;
  }

  std::string dir_;
  std::string file_;
};

bool fd_is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST_F(HwClockDevTest, MissingPathGivesENOENT) {
  auto result = HwClockDev::open(dir_ + "/rtc0");
  ASSERT_TRUE(std::holds_alternative<Errno>(result));
  EXPECT_EQ(std::get<Errno>(result).value, ENOENT);
}

TEST_F(HwClockDevTest, PathWithNulByteIsRefused) {
  // Opening the name up to the NUL would open another file.
  std::string path = make_file() + std::string(1, '\0') + "x";
  auto result = HwClockDev::open(path);
  ASSERT_TRUE(std::holds_alternative<Errno>(result));
  EXPECT_EQ(std::get<Errno>(result).value, EINVAL);
}

TEST_F(HwClockDevTest, OpensReadOnlyAndCloseOnExec) {
  std::string path = make_file();
  auto result = HwClockDev::open(path);
  ASSERT_TRUE(std::holds_alternative<HwClockDev>(result));
  int fd = std::get<HwClockDev>(result).clk.get();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_ACCMODE | O_APPEND | O_TRUNC), O_RDONLY);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  std::ifstream in(path);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "0123456789");
}

TEST_F(HwClockDevTest, RegularFileOpensAndIoctlsFailWithENOTTY) {
  auto result = HwClockDev::open(make_file());
  ASSERT_TRUE(std::holds_alternative<HwClockDev>(result));
  const HwClockDev& dev = std::get<HwClockDev>(result);

  auto read = dev.get_time();
  ASSERT_TRUE(std::holds_alternative<Errno>(read));
  EXPECT_EQ(std::get<Errno>(read).value, ENOTTY);

  RtcTime time{.tm_sec = 1,
               .tm_min = 2,
               .tm_hour = 3,
               .tm_mday = 4,
               .tm_mon = 5,
               .tm_year = 124};
  auto set = dev.set_time(time);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->value, ENOTTY);

  // The handle stays open and usable after a failed ioctl.
  read = dev.get_time();
  ASSERT_TRUE(std::holds_alternative<Errno>(read));
  EXPECT_EQ(std::get<Errno>(read).value, ENOTTY);
  EXPECT_TRUE(fd_is_open(dev.clk.get()));
}

TEST_F(HwClockDevTest, FifoOpensAtOnceAndIoctlsFailWithENOTTY) {
  // A blocking open would wait for a writer that never comes.
  auto result = HwClockDev::open(make_fifo());
  ASSERT_TRUE(std::holds_alternative<HwClockDev>(result));
  const HwClockDev& dev = std::get<HwClockDev>(result);
  auto read = dev.get_time();
  ASSERT_TRUE(std::holds_alternative<Errno>(read));
  EXPECT_EQ(std::get<Errno>(read).value, ENOTTY);
  auto set = dev.set_time(RtcTime{});
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->value, ENOTTY);
}

TEST_F(HwClockDevTest, DestroyingTheHandleClosesTheDevice) {
  int fd;
  {
    auto result = HwClockDev::open(make_file());
    ASSERT_TRUE(std::holds_alternative<HwClockDev>(result));
    fd = std::get<HwClockDev>(result).clk.get();
    ASSERT_TRUE(fd_is_open(fd));
  }
  EXPECT_FALSE(fd_is_open(fd));
}

TEST(RtcTimeTest, DefaultIsAllZero) {
  RtcTime time;
  EXPECT_EQ(time, (RtcTime{0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sizeof(RtcTime), 36u);
}

}  // namespace
}  // namespace rtc
