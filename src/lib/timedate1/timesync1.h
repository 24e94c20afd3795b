// SPDX-License-Identifier: Apache-2.0
// systemd-timesyncd's state on the system bus, org.freedesktop.timesync1:
// the server it follows and the last NTP message it took from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "timedate1/bus_call.h"
#include "timedate1/sd_bus.h"

namespace velk {

inline constexpr const char* kTimesync1Destination = "org.freedesktop.timesync1";
inline constexpr const char* kTimesync1Path = "/org/freedesktop/timesync1";
inline constexpr const char* kTimesync1Interface =
    "org.freedesktop.timesync1.Manager";

/// "NTPMessage": the fields of the last reply timesyncd accepted; times in
/// microseconds, the four timestamps on the real-time clock.
struct NtpMessage {
  uint32_t leap = 0, version = 0, mode = 0, stratum = 0;
  int32_t precision = 0;
  uint64_t root_delay_usec = 0, root_dispersion_usec = 0;
  std::vector<uint8_t> reference;
  uint64_t origin_usec = 0, receive_usec = 0, transmit_usec = 0,
           destination_usec = 0;
  bool spike = false;
  uint64_t packet_count = 0;
  uint64_t jitter_usec = 0;
};

/// The properties the check reads.
struct Timesync1State {
  std::string server_name;           ///< "ServerName"
  int32_t address_family = 0;        ///< "ServerAddress": AF_INET, AF_INET6
  std::vector<uint8_t> address;      ///<   or 0 with no bytes
  NtpMessage message;                ///< "NTPMessage"
  uint64_t poll_interval_usec = 0;   ///< "PollIntervalUSec"
};

/// The four properties from one GetAll by `deadline`; a property missing or
/// of another type is an InvalidArgs error naming it.
std::variant<Timesync1State, BusError> read_timesync1(
    const SdBus& sd, sd_bus* bus,
    std::chrono::steady_clock::time_point deadline);

}  // namespace velk
