// SPDX-License-Identifier: Apache-2.0
// A client proxy for the host's time-and-date service on the system bus,
// org.freedesktop.timedate1, on sd-bus.
//
// The proxy knows nothing of the program that uses it: every bus failure, and
// a property of the wrong type, comes back as a BusError with a D-Bus error
// name and message, which the caller turns into its own error.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "timedate1/bus_call.h"
#include "timedate1/sd_bus.h"

namespace velk {

inline constexpr const char* kTimedate1Destination =
    "org.freedesktop.timedate1";
inline constexpr const char* kTimedate1Path = "/org/freedesktop/timedate1";
inline constexpr const char* kTimedate1Interface = "org.freedesktop.timedate1";

/// A property of type "t", or why it could not be read.
using BusRead = std::variant<uint64_t, BusError>;

/// One of the two properties as the service last gave it: its value when of
/// type "t", else the type it had.
struct PropertyValue {
  std::string type;
  uint64_t value = 0;
};

/// The two properties the proxy keeps; the rest of a reply is skipped.
struct PropertyCache {
  std::optional<PropertyValue> time_usec;     ///< "TimeUSec"
  std::optional<PropertyValue> rtctime_usec;  ///< "RTCTimeUSec"
};

/// A proxy on org.freedesktop.timedate1 with a lazily filled property cache:
/// the first read subscribes to PropertiesChanged and fills the cache from one
/// GetAll; later reads come from the cache, and a property missing from it is
/// fetched with Get. Building the proxy sends nothing on the bus. Every call
/// ends by `deadline`, or sooner when sd-bus's own limit of a method call
/// (SYSTEMD_BUS_TIMEOUT) says so, as a timed-out call.
class timedate1Proxy {
 public:
  /// A proxy on `bus`; `sd` and `bus` must outlive it.
  timedate1Proxy(const SdBus& sd, sd_bus* bus,
                 std::chrono::steady_clock::time_point deadline);
  ~timedate1Proxy();

  timedate1Proxy(const timedate1Proxy&) = delete;
  timedate1Proxy& operator=(const timedate1Proxy&) = delete;

  /// "TimeUSec": the host's system time in microseconds since the epoch.
  BusRead time_usec();

  /// "RTCTimeUSec": the RTC's time in microseconds since the epoch.
  BusRead rtctime_usec();

 private:
  BusRead read(const char* name, std::optional<PropertyValue> PropertyCache::*);
  std::optional<BusError> fill_cache();
  std::optional<BusError> subscribe();
  // Dispatches what has arrived since, without waiting.
  void apply_pending_signals();
  void on_properties_changed(sd_bus_message* signal);
  // sd-bus's callbacks of the match, with the proxy as their user data.
  // Nothing may unwind through libsystemd's C frames: what they throw is
  // kept in callback_failure_ and thrown again once sd-bus has returned.
  static int on_match_installed(sd_bus_message* reply, void* proxy,
                                sd_bus_error*) noexcept;
  static int on_signal(sd_bus_message* signal, void* proxy,
                       sd_bus_error*) noexcept;
  // Throws what a callback kept, if one did.
  void rethrow_callback_failure();

  const SdBus& sd_;
  sd_bus* bus_;
  std::chrono::steady_clock::time_point deadline_;
  sd_bus_slot* match_ = nullptr;
  bool match_answered_ = false;
  std::optional<BusError> match_error_;
  std::optional<PropertyCache> cache_;  // filled by the first read
  std::exception_ptr callback_failure_;
};

}  // namespace velk
