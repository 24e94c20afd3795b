// SPDX-License-Identifier: Apache-2.0
#include "uptime/uptime.h"

#include <sys/sysinfo.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace velk {
namespace {

// The boot time's text, or the message of its error.
std::string text_of(const BootTime& boot) {
  if (const auto* failed = std::get_if<UptimeError>(&boot)) {
    return message(Error(*failed));
  }
  return to_string(std::get<DateTime>(boot));
}

// Finds the line without the parser under test, to give the host test an independent value.
int64_t proc_stat_btime() {
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (line.starts_with("btime ")) return std::stoll(line.substr(6));
  }
  // ADD_FAILURE records the failure but does not leave the function, so a value must still be
  // returned.
  ADD_FAILURE() << "no btime in /proc/stat";
  return 0;
}

uint64_t sysinfo_uptime() {
  struct sysinfo info {};
  ::sysinfo(&info);
  return static_cast<uint64_t>(info.uptime);
}

struct StatCase {
  const char* name;
  const char* stat;
  std::string text;  ///< the boot time, or the error message
};

TEST(BootTimeFromStat, FirstBtimeLineOrError) {
  const std::string fail = "error reading system boot time or uptime: ";
  // The row without a btime line includes "btime" followed by a tab, since the prefix must end in
  // a blank. 9223372036854775808 is 2^63, one past int64_t, so parsing fails. 253402300800 parses,
  // but it is the first second of the year 10000 and fails in the date conversion instead.
  const StatCase cases[] = {
      {"first btime line", "cpu 1 2\nbtime 1700000000\nbtime 0\n",
       "2023-11-14 22:13:20.0 +00:00:00"},
      {"a longer word is no btime line", "btimes 5\nxbtime 6\nbtime 0\n",
       "1970-01-01 0:00:00.0 +00:00:00"},
      {"before the epoch", "btime -1\n", "1969-12-31 23:59:59.0 +00:00:00"},
      {"last line without a line feed", "btime 86400",
       "1970-01-02 0:00:00.0 +00:00:00"},
      {"no btime line", "cpu 1 2\nbtime\nbtime\t5\nintr 0\n",
       fail + "Could not find btime in /proc/stat"},
      {"empty", "", fail + "Could not find btime in /proc/stat"},
      {"not a number", "btime soon\n",
       fail + "Could not parse btime in /proc/stat: \"soon\""},
      {"trailing blank", "btime 5 \n",
       fail + "Could not parse btime in /proc/stat: \"5 \""},
      {"beyond 64 bits", "btime 9223372036854775808\n",
       fail + "Could not parse btime in /proc/stat: \"9223372036854775808\""},
      {"beyond the year 9999", "btime 253402300800\n",
       fail + "btime in /proc/stat is out of range: 253402300800"},
  };
  for (const StatCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream stat(c.stat);
    EXPECT_EQ(text_of(boot_time_from_stat(stat)), c.text);
  }
}

TEST(BootTimeFromStat, AFailedStreamIsAnInputOutputError) {
  // A stream without a buffer has badbit set from the start, so getline reads nothing and the
  // bad() branch answers with EIO, which is 5 on Linux.
  std::istream broken(nullptr);
  EXPECT_EQ(text_of(boot_time_from_stat(broken)),
            "error reading system boot time or uptime: Input/output error "
            "(os error 5)");
}

TEST(ReadHostUptime, TheHostsOwnValues) {
  // The uptime may tick during the test, so the value is held between a reading before and one
  // after instead of being compared for equality.
  uint64_t before = sysinfo_uptime();
  HostUptime host = read_host_uptime();
  uint64_t after = sysinfo_uptime();
  // Both sides use the same date conversion, so this checks the reading of /proc/stat, not the
  // calendar arithmetic.
  EXPECT_EQ(text_of(host.boot_time),
            to_string(*date_time_from_unix_seconds(proc_stat_btime())));
  EXPECT_GE(host.uptime_seconds, before);
  EXPECT_LE(host.uptime_seconds, after);
}

}  // namespace
}  // namespace velk
