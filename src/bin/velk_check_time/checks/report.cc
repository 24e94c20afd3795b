#include "checks/report.h"

#include <sys/sysinfo.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "error/error.h"
#include "output/output.h"
#include "output/status.h"

namespace velk {
namespace {

// WARNING and CRITICAL end the process after the report; OK returns.
void finish(Status status) {
  if (status == Status::Critical || status == Status::Warning) {
    exit_with(status);
  }
}

UptimeError uptime_error(std::string message) {
  return UptimeError{IoError{0, std::move(message)}};
}

// The boot instant from the first "btime " line of /proc/stat, at UTC.
DateTime read_boot_time() {
  errno = 0;
  std::ifstream stat("/proc/stat");
  if (!stat) {
    int err = errno != 0 ? errno : EIO;
    throw Error(UptimeError{IoError{err, {}}});
  }
  std::string line;
  std::optional<std::string> value;
  while (std::getline(stat, line)) {
    if (line.starts_with("btime ")) {
      value = line.substr(6);
      break;
    }
  }
  if (!value) {
    if (stat.bad()) throw Error(UptimeError{IoError{EIO, {}}});
    throw Error(uptime_error("Could not find btime in /proc/stat"));
  }
  const std::string& text = *value;
  int64_t seconds = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
  if (ec != std::errc() || ptr != end) {
    throw Error(
        uptime_error(fmt::format("Could not parse btime in /proc/stat: \"{}\"",
                                 text)));
  }
  std::optional<DateTime> boot = date_time_from_unix_seconds(seconds);
  if (!boot) {
    throw Error(uptime_error(
        fmt::format("btime in /proc/stat is out of range: {}", seconds)));
  }
  return *boot;
}

// Whole seconds since boot; a failing sysinfo call leaves the zero-filled
// record, so it reads as 0.
uint64_t read_uptime_seconds() {
  struct sysinfo info {};
  (void)::sysinfo(&info);
  return info.uptime > 0 ? static_cast<uint64_t>(info.uptime) : 0;
}

}  // namespace

Thresholds validate_thresholds(UnsignedDuration warning,
                               UnsignedDuration critical) {
  Thresholds t;
  t.warning = to_signed(warning);
  t.critical = to_signed(critical);
  if (t.warning > t.critical) {
    print_line(status_text(Status::Unknown,
                           "Warning threshold is above critical threshold"));
    exit_with(Status::Unknown);
  }
  return t;
}

Status classify(SignedDuration diff, const Thresholds& thresholds) {
  SignedDuration magnitude = abs(diff);
  if (magnitude > thresholds.critical) return Status::Critical;
  if (magnitude > thresholds.warning) return Status::Warning;
  return Status::Ok;
}

std::string status_line(Status status, std::string_view reference,
                        const Thresholds& thresholds) {
  if (status == Status::Critical || status == Status::Warning) {
    const SignedDuration& limit =
        status == Status::Critical ? thresholds.critical : thresholds.warning;
    return status_text(
        status, fmt::format("System time and {} time differ by more than {}",
                            reference, limit));
  }
  return status_text(
      status, fmt::format("System time and {} time differ by less than {}",
                          reference, thresholds.warning));
}

void report_rtc_drift(Status status, const Thresholds& thresholds,
                      const DateTime& system_time, const DateTime& rtc_time,
                      SignedDuration difference) {
  print_line(status_line(status, "RTC", thresholds));
  print_line("");
  print_line(fmt::format("System time: {}", system_time));
  print_line(fmt::format("RTC    time: {}", rtc_time));
  print_line("");
  print_line(fmt::format("Difference : {}", difference));
  print_line("");
  DateTime boot = read_boot_time();
  print_line(fmt::format("Boot time: {}", boot));
  uint64_t uptime = read_uptime_seconds();
  print_line(fmt::format("Uptime: {}", format_uptime(uptime)));
  print_line("");
  finish(status);
}

void report_ntp_drift(Status status, const Thresholds& thresholds,
                      const DateTime& ntp_time, SignedDuration clock_offset) {
  print_line(status_line(status, "NTP", thresholds));
  print_line("");
  print_line(fmt::format("NTP    time: {}", ntp_time));
  print_line("");
  print_line(fmt::format("Clock offset: {},", clock_offset));
  // A positive offset means the server's clock is ahead of ours.
  bool behind = !is_negative(clock_offset) && !is_zero(clock_offset);
  print_line(behind ? "System time is behind NTP time"
                    : "System time is ahead of NTP time");
  print_line("");
  finish(status);
}

std::string format_uptime(uint64_t seconds) {
  const uint64_t parts[] = {seconds / 86400, seconds % 86400 / 3600,
                            seconds % 3600 / 60, seconds % 60};
  const char units[] = {'d', 'h', 'm', 's'};
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (parts[i] == 0) continue;
    if (!out.empty()) out += ' ';
    out += fmt::format("{}{}", parts[i], units[i]);
  }
  return out.empty() ? "0s" : out;
}

}  // namespace velk
