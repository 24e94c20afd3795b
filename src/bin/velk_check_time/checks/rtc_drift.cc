#include "checks/rtc_drift.h"

#include <cstdint>
#include <memory>

#include <sdbus-c++/Error.h>
#include <sdbus-c++/IConnection.h>

#include "checks/report.h"
#include "error/error.h"
#include "log/log.h"
#include "output/output.h"
#include "output/status.h"
#include "time/date_time.h"
#include "time/duration.h"
#include "timedate1/timedate1.h"
#include "uptime/uptime.h"

namespace velk {
namespace {

// The timedate1 proxy is a plain sdbus-c++ client and throws sdbus::Error:
// the library part of the program then depends on nothing of the program
// itself (its error type lives here, above it). Each call into it is made
// through here, which turns a failure into a DBusError at the call that
// failed; nothing further up catches or wraps anything.
template <typename Call>
auto on_bus(Call call) -> decltype(call()) {
  try {
    return call();
  } catch (const sdbus::Error& e) {
    throw Error(DBusFailure{e.getName(), e.getMessage()});
  }
}

// The system bus, or the UNKNOWN line and status 3. sdbus-c++ completes the
// handshake (authentication and Hello) before it returns the connection, so a
// missing socket, a refused connection and a refused user all fail here
// rather than at the first call.
std::unique_ptr<sdbus::IConnection> connect_system_bus() {
  try {
    return sdbus::createSystemBusConnection();
  } catch (const sdbus::Error& e) {
    if (log::enabled(log::Level::Debug, log::kTarget)) {
      log::event(log::Level::Debug, log::kTarget,
                 "no connection to the system bus", {{"error", e.what()}});
    }
    print_line(status_text(Status::Unknown,
                           "No system D-Bus connection could be established"));
    exit_with(Status::Unknown);
  }
}

}  // namespace

// The sdbus-c++ calls block; the check has nothing else to wait for, so they
// run right here on the runtime's thread.
asio::awaitable<void> rtc_drift(RTCDrift command) {
  Thresholds thresholds = validate_thresholds(command.warning_threshold,
                                              command.critical_threshold);

  std::unique_ptr<sdbus::IConnection> conn = connect_system_bus();
  timedate1Proxy tdp = on_bus([&] { return timedate1Proxy(*conn); });

  uint64_t time_usec = on_bus([&] { return tdp.time_usec(); });
  DateTime time = date_time_from_unix_micros(time_usec);
  uint64_t rtctime_usec = on_bus([&] { return tdp.rtctime_usec(); });
  DateTime rtctime = date_time_from_unix_micros(rtctime_usec);

  // Read before the report prints, after every bus call: a bus error is the
  // one reported when both fail.
  HostUptime host = read_host_uptime();

  // Positive when the system clock is ahead of the RTC.
  SignedDuration diff = time - rtctime;
  report_rtc_drift(classify(diff, thresholds), thresholds, time, rtctime,
                   diff, host);
  co_return;
}

}  // namespace velk
