// SPDX-License-Identifier: Apache-2.0
#include "timedate1/system_bus.h"

#include <errno.h>
#include <stdlib.h>

#include <memory>

namespace velk {
namespace {

constexpr const char* kDefaultSystemBusAddress =
    "unix:path=/run/dbus/system_bus_socket";

// Closes without flushing: a bus that never finished its handshake would
// otherwise be waited for once more.
struct CloseBus {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, CloseBus>;

}  // namespace

int open_system_bus(sd_bus** ret, std::chrono::microseconds limit) {
  using std::chrono::steady_clock;  // CLOCK_MONOTONIC, as sd-bus uses
  const steady_clock::time_point deadline = steady_clock::now() + limit;

  sd_bus* raw = nullptr;
  int r = sd_bus_new(&raw);
  if (r < 0) return r;
  BusPtr bus(raw);
  const char* address = ::secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
  r = sd_bus_set_address(
      bus.get(), address != nullptr ? address : kDefaultSystemBusAddress);
  if (r < 0) return r;
  r = sd_bus_set_bus_client(bus.get(), 1);
  if (r < 0) return r;
  // The credentials sd_bus_open_system asks for: the system bus checks
  // access per method.
  r = sd_bus_negotiate_creds(
      bus.get(), 1,
      SD_BUS_CREDS_UID | SD_BUS_CREDS_EUID | SD_BUS_CREDS_EFFECTIVE_CAPS);
  if (r < 0) return r;
  r = sd_bus_start(bus.get());
  if (r < 0) return r;

  // The bus is ready once the reply to Hello has arrived.
  while ((r = sd_bus_is_ready(bus.get())) == 0) {
    r = sd_bus_process(bus.get(), nullptr);
    if (r < 0) return r;
    if (r > 0) continue;  // more may be waiting
    auto left = std::chrono::ceil<std::chrono::microseconds>(
        deadline - steady_clock::now());
    if (left.count() <= 0) return -ETIMEDOUT;
    r = sd_bus_wait(bus.get(), static_cast<uint64_t>(left.count()));
    if (r < 0) return r;
  }
  if (r < 0) return r;
  *ret = bus.release();
  return 0;
}

}  // namespace velk
