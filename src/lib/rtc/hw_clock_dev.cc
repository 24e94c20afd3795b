// SPDX-License-Identifier: Apache-2.0
#include "rtc/hw_clock_dev.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace rtc {

using velk::Errno;
using velk::UniqueFd;

namespace {

void default_panic(std::string_view message, std::source_location location) {
  std::string text = "panicked at ";
  text += location.file_name();
  text += ':';
  text += std::to_string(location.line());
  text += ":\n";
  text += message;
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::atomic<PanicHandler> panic_handler{&default_panic};

// The driver reports success with 0 only; anything but 0 and -1 means the
// kernel interface is not what this module was written for.
[[noreturn]] void assert_ioctl_ok(
    int result,
    std::source_location location = std::source_location::current()) {
  std::string message = "assertion `left == right` failed\n  left: ";
  message += std::to_string(result);
  message += "\n right: 0";
  panic_handler.load()(message, location);
  // A panic does not return, whatever the handler does.
  std::abort();
}

}  // namespace

std::variant<HwClockDev, Errno> HwClockDev::open(std::string path) {
  // A name with a NUL byte in it cannot be passed to the kernel; opening the
  // truncated name instead would open the wrong file.
  if (path.find('\0') != std::string::npos) return Errno{EINVAL};
  int fd;
  do {
    // Without O_NONBLOCK a FIFO would wait for a writer; the time ioctls do
    // not depend on it.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) return Errno{errno};
  return HwClockDev{UniqueFd(fd)};
}

namespace detail {

void get_time_broke_contract(int result) { assert_ioctl_ok(result); }

void set_time_broke_contract(int result) { assert_ioctl_ok(result); }

}  // namespace detail

void set_panic_handler(PanicHandler handler) {
  panic_handler.store(handler != nullptr ? handler : &default_panic);
}

}  // namespace rtc
