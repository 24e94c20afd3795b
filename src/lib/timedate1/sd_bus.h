// SPDX-License-Identifier: Apache-2.0
// The functions of libsystemd's sd-bus that the timedate1 client calls, as
// one table of pointers: the program loads the library at run time, and the
// table's types come from the library's own header, so a signature that does
// not match is a compile error.
#pragma once

#include <memory>

#include <systemd/sd-bus.h>

namespace velk {

// X(name) for each function of the table.
#define VELK_SD_BUS_FUNCTIONS(X)       \
  X(sd_bus_open_system)                \
  X(sd_bus_is_ready)                   \
  X(sd_bus_process)                    \
  X(sd_bus_wait)                       \
  X(sd_bus_close_unref)                \
  X(sd_bus_get_method_call_timeout)    \
  X(sd_bus_add_match_async)            \
  X(sd_bus_slot_unref)                 \
  X(sd_bus_call)                       \
  X(sd_bus_message_new_method_call)    \
  X(sd_bus_message_append_basic)       \
  X(sd_bus_message_unref)              \
  X(sd_bus_message_get_error)          \
  X(sd_bus_message_enter_container)    \
  X(sd_bus_message_exit_container)     \
  X(sd_bus_message_read_basic)         \
  X(sd_bus_message_peek_type)          \
  X(sd_bus_message_skip)               \
  X(sd_bus_error_set_errno)            \
  X(sd_bus_error_free)

/// Pointers to the sd-bus functions, each named as the function itself.
struct SdBus {
#define VELK_SD_BUS_FIELD(name) decltype(&::name) name = nullptr;
  VELK_SD_BUS_FUNCTIONS(VELK_SD_BUS_FIELD)
#undef VELK_SD_BUS_FIELD
};

/// The table, each function from `lookup(name)`, which returns its address
/// (or throws).
template <typename Lookup>
SdBus sd_bus_functions(Lookup lookup) {
  SdBus sd;
#define VELK_SD_BUS_LOOKUP(name) \
  sd.name = reinterpret_cast<decltype(&::name)>(lookup(#name));
  VELK_SD_BUS_FUNCTIONS(VELK_SD_BUS_LOOKUP)
#undef VELK_SD_BUS_LOOKUP
  return sd;
}

/// Closes a bus without flushing: a bus that never finished its handshake
/// would otherwise be waited for once more.
struct CloseBus {
  const SdBus* sd;
  void operator()(sd_bus* bus) const { sd->sd_bus_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, CloseBus>;

}  // namespace velk
