// SPDX-License-Identifier: Apache-2.0
#include "timedate1/bus_call.h"

#include <errno.h>

namespace velk {
namespace {

using std::chrono::steady_clock;

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// An sd_bus_error that frees itself.
struct OwnedError {
  const SdBus& sd;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~OwnedError() { sd.sd_bus_error_free(&error); }
};

// The call's limit: what is left of the deadline, or sd-bus's own limit of
// a method call if that comes first. 0 when the deadline has passed.
uint64_t call_timeout(const SdBus& sd, sd_bus* bus,
                      steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::microseconds>(
      deadline - steady_clock::now());
  if (left.count() <= 0) return 0;
  uint64_t timeout = static_cast<uint64_t>(left.count());
  uint64_t own = 0;
  if (sd.sd_bus_get_method_call_timeout(bus, &own) >= 0 && own > 0 &&
      own < timeout) {
    timeout = own;
  }
  return timeout;
}

}  // namespace

BusError texts_of(const sd_bus_error& error) {
  return {error.name != nullptr ? error.name : "",
          error.message != nullptr ? error.message : ""};
}

BusError errno_error(const SdBus& sd, int r) {
  OwnedError owned{sd};
  sd.sd_bus_error_set_errno(&owned.error, r < 0 ? -r : r);
  return texts_of(owned.error);
}

std::variant<Message, BusError> call_properties(
    const SdBus& sd, sd_bus* bus, steady_clock::time_point deadline,
    const char* destination, const char* path, const char* method,
    std::initializer_list<const char*> arguments) {
  sd_bus_message* raw = nullptr;
  int r = sd.sd_bus_message_new_method_call(bus, &raw, destination, path,
                                            kPropertiesInterface, method);
  if (r < 0) return errno_error(sd, r);
  Message call(raw, UnrefMessage{&sd});
  for (const char* argument : arguments) {
    r = sd.sd_bus_message_append_basic(call.get(), SD_BUS_TYPE_STRING,
                                       argument);
    if (r < 0) return errno_error(sd, r);
  }
  uint64_t timeout = call_timeout(sd, bus, deadline);
  if (timeout == 0) return errno_error(sd, ETIMEDOUT);
  OwnedError error{sd};
  sd_bus_message* reply = nullptr;
  r = sd.sd_bus_call(bus, call.get(), timeout, &error.error, &reply);
  if (r < 0) {
    if (error.error.name == nullptr) return errno_error(sd, r);
    return texts_of(error.error);
  }
  return Message(reply, UnrefMessage{&sd});
}


}  // namespace velk
