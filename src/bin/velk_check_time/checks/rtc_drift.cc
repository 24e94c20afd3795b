// SPDX-License-Identifier: Apache-2.0
#include "checks/rtc_drift.h"

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "checks/dbus_module.h"
#include "checks/report.h"
#include "error/error.h"
#include "log/log.h"
#include "output/output.h"
#include "output/status.h"
#include "time/date_time.h"
#include "time/duration.h"
#include "timedate1/timedate1_module.h"
#include "uptime/uptime.h"

namespace velk {
namespace {

// A session of the module, which frees it.
struct FreeSession {
  const velk_timedate1_api* api;
  void operator()(velk_timedate1_session* session) const {
    api->session_free(session);
  }
};
using Session = std::unique_ptr<velk_timedate1_session, FreeSession>;

using TextGetter = size_t (*)(const velk_timedate1_session*, char*, size_t);

std::string error_text(TextGetter get, const velk_timedate1_session* session) {
  std::string text(get(session, nullptr, 0), '\0');
  get(session, text.data(), text.size() + 1);
  return text;
}

// A failed module call: the D-Bus error becomes a DBusError here, at the call
// that failed, and nothing further up catches or wraps anything. Any other
// failure is the exception the module could not pass across its interface.
[[noreturn]] void fail(const velk_timedate1_api& api,
                       const velk_timedate1_session* session, int status) {
  std::string message = error_text(api.error_message, session);
  if (status == VELK_TIMEDATE1_BUS_ERROR) {
    throw Error(
        DBusFailure{error_text(api.error_name, session), std::move(message)});
  }
  throw std::runtime_error(message);
}

// The session on the system bus, or the UNKNOWN line and status 3. The
// module completes the handshake (authentication and Hello) before it
// returns, so a missing socket, a refused connection, a refused user and a bus
// that does not answer in time all end here rather than at the first call.
Session connect_system_bus(const velk_timedate1_api& api) {
  Session session(api.session_new(), FreeSession{&api});
  if (!session) throw std::bad_alloc();
  int status = api.connect(session.get());
  if (status == VELK_TIMEDATE1_NO_BUS) {
    if (log::enabled(log::Level::Debug, log::kTarget)) {
      // In the form sdbus-c++ gives its errors.
      std::string error = "[" + error_text(api.error_name, session.get()) +
                          "] " + error_text(api.error_message, session.get());
      log::event(log::Level::Debug, log::kTarget,
                 "no connection to the system bus", {{"error", error}});
    }
    print_line(status_text(Status::Unknown,
                           "No system D-Bus connection could be established"));
    exit_with(Status::Unknown);
  }
  if (status != VELK_TIMEDATE1_OK) fail(api, session.get(), status);
  return session;
}

uint64_t read_usec(const velk_timedate1_api& api, const Session& session,
                   int property) {
  uint64_t value = 0;
  int status = api.read(session.get(), property, &value);
  if (status != VELK_TIMEDATE1_OK) fail(api, session.get(), status);
  return value;
}

}  // namespace

// The module's calls block; the check has nothing else to wait for, so they
// run right here on the runtime's thread.
asio::awaitable<void> rtc_drift(RTCDrift command) {
  Thresholds thresholds = validate_thresholds(command.warning_threshold,
                                              command.critical_threshold);

  Timedate1Module module = load_timedate1_module(timedate1_module_path());
  const velk_timedate1_api& api = *module.api;
  Session session = connect_system_bus(api);

  uint64_t time_usec = read_usec(api, session, VELK_TIMEDATE1_TIME_USEC);
  DateTime time = date_time_from_unix_micros(time_usec);
  uint64_t rtctime_usec = read_usec(api, session, VELK_TIMEDATE1_RTC_TIME_USEC);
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
