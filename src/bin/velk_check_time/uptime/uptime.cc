// SPDX-License-Identifier: Apache-2.0
#include "uptime/uptime.h"

#include <sys/sysinfo.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace velk {
namespace {

// Takes the boot instant from the btime line of /proc/stat and the uptime from sysinfo. A failure
// to get the boot instant travels as an UptimeError inside the returned BootTime, while the uptime
// falls back to 0. An IoError with code 0 carries a message composed here; one with a system error
// code leaves the message empty.
UptimeError uptime_error(std::string message) {
  return UptimeError{IoError{0, std::move(message)}};
}

}  // namespace

BootTime boot_time_from_stat(std::istream& stat) {
  std::string line;
  std::optional<std::string> value;
  while (std::getline(stat, line)) {
    if (line.starts_with("btime ")) {
      value = line.substr(6);
      break;
    }
  }
  if (!value) {
    // getline stops the loop both at the end of the text and on a read failure; only bad() tells
    // them apart.
    if (stat.bad()) return UptimeError{IoError{EIO, {}}};
    return uptime_error("Could not find btime in /proc/stat");
  }
  const std::string& text = *value;
  int64_t seconds = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
  // from_chars stops at the first character that does not fit without reporting an error, so "5 "
  // is refused only by the ptr check.
  if (ec != std::errc() || ptr != end) {
    return uptime_error(
        fmt::format("Could not parse btime in /proc/stat: \"{}\"", text));
  }
  std::optional<DateTime> boot = date_time_from_unix_seconds(seconds);
  if (!boot) {
    return uptime_error(
        fmt::format("btime in /proc/stat is out of range: {}", seconds));
  }
  return *boot;
}

BootTime read_boot_time() {
  // Cleared so that an error left by an earlier call is not reported for this open.
  errno = 0;
  std::ifstream stat("/proc/stat");
  if (!stat) {
    int err = errno != 0 ? errno : EIO;
    return UptimeError{IoError{err, {}}};
  }
  return boot_time_from_stat(stat);
}

// A failing sysinfo call leaves the zero-filled record, so it reads as 0.
uint64_t read_uptime_seconds() {
  struct sysinfo info {};
  (void)::sysinfo(&info);
  return info.uptime > 0 ? static_cast<uint64_t>(info.uptime) : 0;
}

HostUptime read_host_uptime() {
  BootTime boot_time = read_boot_time();
  return HostUptime{std::move(boot_time), read_uptime_seconds()};
}

}  // namespace velk
