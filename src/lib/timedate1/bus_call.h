// SPDX-License-Identifier: Apache-2.0
// What the clients of the bus services share: the failure of a call, owned
// messages, and one call of org.freedesktop.DBus.Properties within a
// deadline.
#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <variant>

#include "timedate1/sd_bus.h"

namespace velk {

/// A failed bus call: the D-Bus error's name and message, as the peer, the
/// bus or sd-bus gave them.
struct BusError {
  std::string name;
  std::string message;
};

struct UnrefMessage {
  const SdBus* sd;
  void operator()(sd_bus_message* m) const { sd->sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, UnrefMessage>;

/// The name and message of an sd_bus_error.
BusError texts_of(const sd_bus_error& error);

/// A failure of sd-bus itself, in the form sd-bus gives a negative errno.
BusError errno_error(const SdBus& sd, int r);

/// A method of org.freedesktop.DBus.Properties on `destination` at `path`,
/// with string arguments; its reply, or the error. The call ends by
/// `deadline`, or sooner when sd-bus's own limit of a method call says so.
std::variant<Message, BusError> call_properties(
    const SdBus& sd, sd_bus* bus, std::chrono::steady_clock::time_point deadline,
    const char* destination, const char* path, const char* method,
    std::initializer_list<const char*> arguments);

}  // namespace velk
