// SPDX-License-Identifier: Apache-2.0
// The system bus opened with sd-bus, with a deadline on the whole handshake:
// sd-bus on its own waits 90 s for an answer to its authentication, whatever
// SYSTEMD_BUS_TIMEOUT says.
#pragma once

#include <chrono>

#include "timedate1/sd_bus.h"

namespace velk {

/// The limit of the whole exchange with the bus, connect included: sd-bus's
/// own limit of one method call.
inline constexpr std::chrono::microseconds kBusExchangeLimit =
    std::chrono::seconds(25);

/// Opens the system bus with sd_bus_open_system (the address in
/// DBUS_SYSTEM_BUS_ADDRESS, else the standard socket) and completes the
/// handshake, authentication and Hello, by `deadline`. Returns 0 with the
/// running bus in *ret, or a negative errno: -ETIMEDOUT when the deadline
/// passed.
int open_system_bus(const SdBus& sd,
                    std::chrono::steady_clock::time_point deadline, Bus* ret);

/// Processes the bus's traffic until `done()` holds; 0, or a negative errno:
/// -ETIMEDOUT once `deadline` has passed. The deadline is looked at on every
/// turn, so that a peer that floods the bus cannot keep the loop going.
template <typename Done>
int process_until(const SdBus& sd, sd_bus* bus,
                  std::chrono::steady_clock::time_point deadline, Done done) {
  using std::chrono::steady_clock;  // CLOCK_MONOTONIC, as sd-bus uses
  while (!done()) {
    auto left = std::chrono::ceil<std::chrono::microseconds>(
        deadline - steady_clock::now());
    if (left.count() <= 0) return -ETIMEDOUT;
    int r = sd.sd_bus_process(bus, nullptr);
    if (r < 0) return r;
    if (r > 0) continue;  // more may be waiting
    r = sd.sd_bus_wait(bus, static_cast<uint64_t>(left.count()));
    if (r < 0) return r;
  }
  return 0;
}

}  // namespace velk
