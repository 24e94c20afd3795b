// SPDX-License-Identifier: Apache-2.0
// The two time ioctls, each one direct system call. Kept in a file of its own
// so that a test can link its own versions in place of these.
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>

#include "rtc/hw_clock_dev.h"

namespace rtc {

// RtcTime is handed to the kernel as its struct rtc_time.
static_assert(sizeof(RtcTime) == sizeof(struct rtc_time));
static_assert(alignof(RtcTime) == alignof(struct rtc_time));
static_assert(offsetof(RtcTime, tm_sec) == offsetof(struct rtc_time, tm_sec));
static_assert(offsetof(RtcTime, tm_min) == offsetof(struct rtc_time, tm_min));
static_assert(offsetof(RtcTime, tm_hour) == offsetof(struct rtc_time, tm_hour));
static_assert(offsetof(RtcTime, tm_mday) == offsetof(struct rtc_time, tm_mday));
static_assert(offsetof(RtcTime, tm_mon) == offsetof(struct rtc_time, tm_mon));
static_assert(offsetof(RtcTime, tm_year) == offsetof(struct rtc_time, tm_year));
static_assert(offsetof(RtcTime, tm_wday) == offsetof(struct rtc_time, tm_wday));
static_assert(offsetof(RtcTime, tm_yday) == offsetof(struct rtc_time, tm_yday));
static_assert(offsetof(RtcTime, tm_isdst) ==
              offsetof(struct rtc_time, tm_isdst));
static_assert(sizeof(RtcTime) == 36);

static_assert(ffi::kRtcRdTime == RTC_RD_TIME);
static_assert(ffi::kRtcSetTime == RTC_SET_TIME);

namespace ffi {
namespace {

/// ioctl(2). On x86-64 the system call is made in place: libc's wrapper adds
/// nothing to it but a jump through the GOT into a page of libc's code, two
/// more pages for every probe of the jump finder, which a CPU with page-table
/// isolation and no PCID (as qemu emulates) must look up again after every
/// system call.
inline int ioctl_call(int fd, unsigned long request, const void* argument) {
#if defined(__x86_64__)
  long result = SYS_ioctl;
  asm volatile("syscall"
               : "+a"(result)
               : "D"(long{fd}), "S"(request), "d"(argument)
               : "rcx", "r11", "memory");
  // The kernel returns -errno for a failure, from -4095 to -1.
  if (result < 0 && result >= -4095) {
    errno = static_cast<int>(-result);
    return -1;
  }
  return static_cast<int>(result);
#else
  return ::ioctl(fd, request, argument);
#endif
}

}  // namespace

// Hot: the jump finder calls both for every probe, and hot functions are
// linked side by side, so that its loop runs in few pages of code.
[[gnu::hot]] int rtc_rd_time(int fd, RtcTime* time) {
  return ioctl_call(fd, kRtcRdTime, time);
}

[[gnu::hot]] int rtc_set_time(int fd, const RtcTime* time) {
  return ioctl_call(fd, kRtcSetTime, time);
}

}  // namespace ffi
}  // namespace rtc
