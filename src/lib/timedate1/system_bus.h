// SPDX-License-Identifier: Apache-2.0
// The system bus opened with sd-bus directly, with a deadline on the whole
// handshake: sd-bus on its own waits 90 s for an answer to its authentication,
// whatever SYSTEMD_BUS_TIMEOUT says.
#pragma once

#include <chrono>

#include <systemd/sd-bus.h>

namespace velk {

/// The handshake's limit: sd-bus's own limit of a method call.
inline constexpr std::chrono::microseconds kSystemBusConnectLimit =
    std::chrono::seconds(25);

/// Opens the system bus the way sd_bus_open_system does (the address in
/// DBUS_SYSTEM_BUS_ADDRESS, else the standard socket) and completes the
/// handshake, authentication and Hello, within `limit`. Returns 0 with the
/// running bus in *ret, or a negative errno: -ETIMEDOUT when the limit passed.
int open_system_bus(sd_bus** ret, std::chrono::microseconds limit);

}  // namespace velk
