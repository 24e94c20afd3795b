// SPDX-License-Identifier: Apache-2.0
// A client proxy for the host's time-and-date service on the system bus,
// org.freedesktop.timedate1.
//
// The proxy speaks sdbus-c++'s own error type: every bus failure, and a
// property of the wrong type, is thrown as sdbus::Error with a D-Bus error name
// and message. This library knows nothing of the program that uses it: the
// module around it (module.cc) turns sdbus::Error into a status and texts of
// its C interface at each call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IProxy.h>
#include <sdbus-c++/Types.h>

namespace velk {

inline constexpr const char* kTimedate1Destination =
    "org.freedesktop.timedate1";
inline constexpr const char* kTimedate1Path = "/org/freedesktop/timedate1";
inline constexpr const char* kTimedate1Interface = "org.freedesktop.timedate1";

/// The properties of the interface by name, as one GetAll returns them.
using PropertyMap = std::map<std::string, sdbus::Variant>;

/// A proxy on org.freedesktop.timedate1 with a lazily filled property cache:
/// the first read subscribes to PropertiesChanged and fills the cache from one
/// GetAll; later reads come from the cache, and a property missing from it is
/// fetched with Get. Building the proxy sends nothing on the bus.
class timedate1Proxy {
 public:
  /// A proxy on `connection`, which must outlive it.
  explicit timedate1Proxy(sdbus::IConnection& connection);

  timedate1Proxy(const timedate1Proxy&) = delete;
  timedate1Proxy& operator=(const timedate1Proxy&) = delete;

  /// "TimeUSec": the host's system time in microseconds since the epoch.
  uint64_t time_usec();

  /// "RTCTimeUSec": the RTC's time in microseconds since the epoch.
  uint64_t rtctime_usec();

 private:
  // A property of type "t" (unsigned 64-bit); another type fails the read.
  uint64_t read_u64(const std::string& name);
  sdbus::Variant read(const std::string& name);
  bool cache_filled();
  std::optional<sdbus::Variant> cached(const std::string& name);
  void fill_cache();
  void on_properties_changed(const std::string& interface_name,
                             const PropertyMap& changed,
                             const std::vector<std::string>& invalidated);

  std::unique_ptr<sdbus::IProxy> proxy_;
  bool subscribed_ = false;
  std::mutex mutex_;  // signal dispatch may update the cache from its thread
  std::optional<PropertyMap> cache_;
};

}  // namespace velk
