// SPDX-License-Identifier: Apache-2.0
// Access to a Linux RTC character device through its two time ioctls.
//
// This module knows nothing of the rest of the program: it deals in the
// kernel's time record and in error numbers. Only the small POSIX library
// below both (the descriptor owner and Errno) is shared with the program.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

#include "posix/error_number.h"
#include "posix/unique_fd.h"

namespace rtc {

/// The kernel's struct rtc_time, byte for byte.
struct RtcTime {
  int32_t tm_sec = 0;   ///< 0 to 59
  int32_t tm_min = 0;   ///< 0 to 59
  int32_t tm_hour = 0;  ///< 0 to 23
  int32_t tm_mday = 0;  ///< 1 to 31
  int32_t tm_mon = 0;   ///< 0 (January) to 11
  int32_t tm_year = 0;  ///< years since 1900
  int32_t tm_wday = 0;
  int32_t tm_yday = 0;
  int32_t tm_isdst = 0;

  friend bool operator==(const RtcTime&, const RtcTime&) = default;
};

/// An open RTC device node.
struct HwClockDev {
  velk::UniqueFd clk;

  /// Opens `path` read-only, non-blocking and close-on-exec, retrying on
  /// EINTR; both time ioctls work on that descriptor.
  static std::variant<HwClockDev, velk::Errno> open(std::string path);

  /// RTC_RD_TIME.
  std::variant<RtcTime, velk::Errno> get_time() const;

  /// RTC_SET_TIME; nullopt on success.
  std::optional<velk::Errno> set_time(const RtcTime& time) const;
};

namespace ffi {

inline constexpr unsigned long kRtcRdTime = 0x80247009;
inline constexpr unsigned long kRtcSetTime = 0x4024700A;

/// One ioctl(RTC_RD_TIME) call; returns its result.
int rtc_rd_time(int fd, RtcTime* time);

/// One ioctl(RTC_SET_TIME) call; returns its result.
int rtc_set_time(int fd, const RtcTime* time);

}  // namespace ffi

/// Called when the kernel breaks the ioctl contract (a result other than 0 and
/// -1). The program installs its panic reporter here; the default writes the
/// message to standard error and aborts.
using PanicHandler = void (*)(std::string_view message,
                              std::source_location location);
void set_panic_handler(PanicHandler handler);

namespace detail {

/// The panics of a result other than 0 and -1, out of line so that the
/// ioctl wrappers stay small enough to inline.
[[noreturn]] void get_time_broke_contract(int result);
[[noreturn]] void set_time_broke_contract(int result);

}  // namespace detail

inline std::variant<RtcTime, velk::Errno> HwClockDev::get_time() const {
  RtcTime time;
  int result = ffi::rtc_rd_time(clk.get(), &time);
  if (result == 0) [[likely]]
    return time;
  if (result == -1) return velk::Errno{errno};
  detail::get_time_broke_contract(result);
}

inline std::optional<velk::Errno> HwClockDev::set_time(
    const RtcTime& time) const {
  int result = ffi::rtc_set_time(clk.get(), &time);
  if (result == 0) [[likely]]
    return std::nullopt;
  if (result == -1) return velk::Errno{errno};
  detail::set_time_broke_contract(result);
}

}  // namespace rtc
