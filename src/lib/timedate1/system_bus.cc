// SPDX-License-Identifier: Apache-2.0
#include "timedate1/system_bus.h"

#include <errno.h>

namespace velk {

int open_system_bus(const SdBus& sd,
                    std::chrono::steady_clock::time_point deadline, Bus* ret) {
  // It connects and sends the authentication without waiting for an answer;
  // the wait is ours, by the deadline.
  sd_bus* raw = nullptr;
  int r = sd.sd_bus_open_system(&raw);
  if (r < 0) return r;
  Bus bus(raw, CloseBus{&sd});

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
