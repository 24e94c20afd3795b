// SPDX-License-Identifier: Apache-2.0
#include "checks/rtc_drift.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "checks/libsystemd.h"
#include "checks/peer_text.h"
#include "checks/report.h"
#include "dlopen/note.h"
#include "error/error.h"
#include "log/log.h"
#include "output/output.h"
#include "output/status.h"
#include "time/date_time.h"
#include "time/duration.h"
#include "timedate1/sd_bus.h"
#include "timedate1/system_bus.h"
#include "timedate1/timedate1.h"
#include "uptime/uptime.h"

namespace velk {
namespace {

VELK_DLOPEN_NOTE(libsystemd, "libsystemd.so.0", "rtc-drift",
                 "sd-bus, the D-Bus client of rtc-drift", "required");

// The bus on which the check asks, or the UNKNOWN line and status 3. The
// handshake (authentication and Hello) completes before this returns, so a
// missing socket, a refused connection, a refused user and a bus that does
// not answer in time all end here rather than at the first call.
Bus connect_system_bus(const SdBus& sd,
                       std::chrono::steady_clock::time_point deadline) {
  Bus bus(nullptr, CloseBus{&sd});
  int r = open_system_bus(sd, deadline, &bus);
  if (r < 0) {
    if (log::enabled(log::Level::Debug, log::kTarget)) {
      log::event(log::Level::Debug, log::kTarget,
                 "no connection to the system bus",
                 {{"error", errno_text(-r)}});
    }
    print_line(status_text(Status::Unknown,
                           "No system D-Bus connection could be established"));
    exit_with(Status::Unknown);
  }
  return bus;
}

// The value read, or its failure as a DBusError, here at the call that
// failed. The texts may come from the peer: they are made fit for the output.
uint64_t value_of(BusRead read) {
  if (auto* error = std::get_if<BusError>(&read)) {
    throw Error(DBusFailure{peer_text(error->name), peer_text(error->message)});
  }
  return std::get<uint64_t>(read);
}

}  // namespace

// The bus calls block; the check has nothing else to wait for, so they run
// right here on the runtime's thread.
asio::awaitable<void> rtc_drift(RTCDrift command) {
  Thresholds thresholds = validate_thresholds(command.warning_threshold,
                                              command.critical_threshold);

  // Loaded for this run alone; the other subcommands never map it.
  const LoadedSdBus libsystemd = load_sd_bus();
  const SdBus& sd = libsystemd.sd;
  // One deadline for the whole exchange: connect, subscription and reads.
  auto deadline = std::chrono::steady_clock::now() + kBusExchangeLimit;
  Bus system_bus = connect_system_bus(sd, deadline);
  timedate1Proxy timedate(sd, system_bus.get(), deadline);

  uint64_t time_usec = value_of(timedate.time_usec());
  DateTime time = date_time_from_unix_micros(time_usec);
  uint64_t rtctime_usec = value_of(timedate.rtctime_usec());
  DateTime rtctime = date_time_from_unix_micros(rtctime_usec);

  // Read before the report prints, after every bus call: a bus error is the
  // one reported when both fail.
  HostUptime host = read_host_uptime();

  // Positive when the system clock is ahead of the RTC.
  SignedDuration diff = time - rtctime;
  std::vector<Perfdatum> perfdata;
  if (command.perfdata) perfdata = rtc_drift_perfdata(diff, thresholds);
  report_rtc_drift(classify(diff, thresholds), thresholds, time, rtctime, diff,
                   host, perfdata);
  co_return;
}

}  // namespace velk
