// SPDX-License-Identifier: Apache-2.0
#include "timedate1/system_bus.h"

#include <errno.h>
#include <stdlib.h>

namespace velk {
namespace {

constexpr const char* kDefaultSystemBusAddress =
    "unix:path=/run/dbus/system_bus_socket";

}  // namespace

int open_system_bus(const SdBus& sd,
                    std::chrono::steady_clock::time_point deadline, Bus* ret) {
  sd_bus* raw = nullptr;
  int r = sd.sd_bus_new(&raw);
  if (r < 0) return r;
  Bus bus(raw, CloseBus{&sd});
  const char* address = ::secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
  r = sd.sd_bus_set_address(
      bus.get(), address != nullptr ? address : kDefaultSystemBusAddress);
  if (r < 0) return r;
  r = sd.sd_bus_set_bus_client(bus.get(), 1);
  if (r < 0) return r;
  // The credentials sd_bus_open_system asks for: the system bus checks
  // access per method.
  r = sd.sd_bus_negotiate_creds(
      bus.get(), 1,
      SD_BUS_CREDS_UID | SD_BUS_CREDS_EUID | SD_BUS_CREDS_EFFECTIVE_CAPS);
  if (r < 0) return r;
  r = sd.sd_bus_start(bus.get());
  if (r < 0) return r;

  // The bus is ready once the reply to Hello has arrived.
  int ready = 0;
  r = process_until(sd, bus.get(), deadline, [&] {
    ready = sd.sd_bus_is_ready(bus.get());
    return ready != 0;
  });
  if (r < 0) return r;
  if (ready < 0) return ready;
  *ret = std::move(bus);
  return 0;
}

}  // namespace velk
