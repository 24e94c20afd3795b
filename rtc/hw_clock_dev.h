// Access to a Linux RTC character device through its two time ioctls.
//
// This module knows nothing of the rest of the program: it deals in the
// kernel's time record and in error numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

namespace rtc {

/// The kernel's struct rtc_time, byte for byte.
struct RtcTime {
  int32_t tm_sec = 0;    ///< 0 to 59
  int32_t tm_min = 0;    ///< 0 to 59
  int32_t tm_hour = 0;   ///< 0 to 23
  int32_t tm_mday = 0;   ///< 1 to 31
  int32_t tm_mon = 0;    ///< 0 (January) to 11
  int32_t tm_year = 0;   ///< years since 1900
  int32_t tm_wday = 0;
  int32_t tm_yday = 0;
  int32_t tm_isdst = 0;

  friend bool operator==(const RtcTime&, const RtcTime&) = default;
};

/// An error number from a failed system call.
struct Errno {
  int value = 0;
};

/// Owns a file descriptor and closes it when destroyed.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int release() { int fd = fd_; fd_ = -1; return fd; }

 private:
  int fd_;
};

/// An open RTC device node.
struct HwClockDev {
  UniqueFd clk;

  /// Opens `path` read-only, non-blocking and close-on-exec, retrying on
  /// EINTR; both time ioctls work on that descriptor.
  static std::variant<HwClockDev, Errno> open(std::string path);

  /// RTC_RD_TIME.
  std::variant<RtcTime, Errno> get_time() const;

  /// RTC_SET_TIME; nullopt on success.
  std::optional<Errno> set_time(const RtcTime& time) const;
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

}  // namespace rtc
