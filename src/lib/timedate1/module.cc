// SPDX-License-Identifier: Apache-2.0
// The timedate1 module: the C interface of timedate1_module.h over the
// sdbus-c++ proxy. Every exception ends here and becomes a status and the
// session's error texts.
#include "timedate1/timedate1_module.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <sdbus-c++/Error.h>
#include <sdbus-c++/IConnection.h>

#include "timedate1/system_bus.h"
#include "timedate1/timedate1.h"

#define VELK_EXPORT __attribute__((visibility("default")))

struct velk_timedate1_session {
  std::unique_ptr<sdbus::IConnection> connection;
  std::optional<velk::timedate1Proxy> proxy;  // made once connected
  std::string error_name;
  std::string error_message;
};

namespace {

using Session = velk_timedate1_session;

int fail(Session* session, int status, std::string name, std::string message) {
  session->error_name = std::move(name);
  session->error_message = std::move(message);
  return status;
}

// Runs `body`, whose D-Bus errors and other exceptions become a status.
template <typename Body>
int guarded(Session* session, Body body) noexcept {
  try {
    try {
      return body();
    } catch (const sdbus::Error& e) {
      return fail(session, VELK_TIMEDATE1_BUS_ERROR, e.getName(),
                  e.getMessage());
    } catch (const std::exception& e) {
      return fail(session, VELK_TIMEDATE1_FAILED, {}, e.what());
    } catch (...) {
      return fail(session, VELK_TIMEDATE1_FAILED, {}, "<unknown>");
    }
  } catch (...) {
    // No memory left even for the texts.
    session->error_name.clear();
    session->error_message.clear();
    return VELK_TIMEDATE1_FAILED;
  }
}

size_t copy_text(std::string_view text, char* buffer, size_t size) {
  if (size > 0) {
    size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return text.size();
}

Session* session_new() { return new (std::nothrow) Session; }

void session_free(Session* session) { delete session; }

int session_connect(Session* session) {
  return guarded(session, [&]() -> int {
    try {
      // sdbus-c++ completes the handshake before it returns the connection,
      // so every way the bus can be out of reach fails here.
      session->connection = sdbus::createSystemBusConnection();
    } catch (const sdbus::Error& e) {
      return fail(session, VELK_TIMEDATE1_NO_BUS, e.getName(), e.getMessage());
    }
    session->proxy.emplace(*session->connection);
    return VELK_TIMEDATE1_OK;
  });
}

int session_read(Session* session, int property, uint64_t* value) {
  return guarded(session, [&]() -> int {
    if (!session->proxy) {
      return fail(session, VELK_TIMEDATE1_FAILED, {}, "not connected");
    }
    switch (property) {
      case VELK_TIMEDATE1_TIME_USEC:
        *value = session->proxy->time_usec();
        return VELK_TIMEDATE1_OK;
      case VELK_TIMEDATE1_RTC_TIME_USEC:
        *value = session->proxy->rtctime_usec();
        return VELK_TIMEDATE1_OK;
    }
    return fail(session, VELK_TIMEDATE1_FAILED, {},
                "no such property: " + std::to_string(property));
  });
}

size_t error_name(const Session* session, char* buffer, size_t size) {
  return copy_text(session->error_name, buffer, size);
}

size_t error_message(const Session* session, char* buffer, size_t size) {
  return copy_text(session->error_message, buffer, size);
}

constexpr velk_timedate1_api kApi = {session_new,     session_free,
                                     session_connect, session_read,
                                     error_name,      error_message};

}  // namespace

extern "C" {

VELK_EXPORT const velk_timedate1_api* velk_timedate1_api_v1(void) {
  return &kApi;
}
static_assert(std::string_view(VELK_TIMEDATE1_ENTRY) ==
              "velk_timedate1_api_v1");

// sdbus-c++ 1.2 cannot adopt a bus opened elsewhere: it opens the system bus
// with sd_bus_open_system and then waits, without a limit of its own, for
// the handshake. This definition takes the place of libsystemd's for it, and
// returns a bus whose handshake has finished within the limit: a module that
// brings sdbus-c++ in with it comes before its own dependencies in the order
// the dynamic loader searches. (A process that had sdbus-c++ loaded before
// the module keeps libsystemd's.)
VELK_EXPORT int sd_bus_open_system(sd_bus** ret) {
  return velk::open_system_bus(ret, velk::kSystemBusConnectLimit);
}

}  // extern "C"
