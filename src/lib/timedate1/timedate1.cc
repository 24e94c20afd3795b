// SPDX-License-Identifier: Apache-2.0
#include "timedate1/timedate1.h"

#include <errno.h>

#include <cstring>
#include <memory>
#include <utility>

#include "timedate1/bus_call.h"
#include "timedate1/system_bus.h"

namespace velk {
namespace {

using std::chrono::steady_clock;

constexpr const char* kPropertiesChangedRule =
    "type='signal',sender='org.freedesktop.timedate1',"
    "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
    "path='/org/freedesktop/timedate1'";

// Which of the cache's properties `name` is, if any.
std::optional<PropertyValue> PropertyCache::*slot_of(const char* name) {
  if (std::strcmp(name, "TimeUSec") == 0) return &PropertyCache::time_usec;
  if (std::strcmp(name, "RTCTimeUSec") == 0) {
    return &PropertyCache::rtctime_usec;
  }
  return nullptr;
}

// A variant's value when it holds a "t", else its type; the message is left
// after the variant.
int read_variant(const SdBus& sd, sd_bus_message* m, PropertyValue& out) {
  const char* contents = nullptr;
  int r = sd.sd_bus_message_peek_type(m, nullptr, &contents);
  if (r < 0) return r;
  if (r == 0 || contents == nullptr) return -EBADMSG;
  out = PropertyValue{contents, 0};
  if (out.type != "t") return sd.sd_bus_message_skip(m, "v");
  r = sd.sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "t");
  if (r < 0) return r;
  r = sd.sd_bus_message_read_basic(m, SD_BUS_TYPE_UINT64, &out.value);
  if (r < 0) return r;
  return sd.sd_bus_message_exit_container(m);
}

// An a{sv} of properties, entry by entry: the cache's two are stored, the
// others skipped, so that memory follows the reply and not its entries.
int read_properties(const SdBus& sd, sd_bus_message* m, PropertyCache& cache) {
  int r = sd.sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
  if (r < 0) return r;
  while ((r = sd.sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY,
                                                "sv")) > 0) {
    const char* name = nullptr;
    r = sd.sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &name);
    if (r < 0) return r;
    if (auto slot = slot_of(name)) {
      PropertyValue value;
      r = read_variant(sd, m, value);
      cache.*slot = std::move(value);
    } else {
      r = sd.sd_bus_message_skip(m, "v");
    }
    if (r < 0) return r;
    r = sd.sd_bus_message_exit_container(m);
    if (r < 0) return r;
  }
  if (r < 0) return r;
  return sd.sd_bus_message_exit_container(m);
}

// The strings of an "as", one at a time.
template <typename Each>
int read_strings(const SdBus& sd, sd_bus_message* m, Each each) {
  int r = sd.sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s");
  if (r < 0) return r;
  const char* text = nullptr;
  while ((r = sd.sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &text)) >
         0) {
    each(text);
  }
  if (r < 0) return r;
  return sd.sd_bus_message_exit_container(m);
}

// Runs `body` inside a callback of sd-bus. A throw is kept in `failure`
// (the first one) and told to sd-bus as a failed callback.
template <typename Body>
int guarded(std::exception_ptr& failure, Body body) noexcept {
  try {
    body();
    return 0;
  } catch (...) {
    if (!failure) failure = std::current_exception();
    return -ENOMEM;
  }
}

}  // namespace

timedate1Proxy::timedate1Proxy(const SdBus& sd, sd_bus* bus,
                               steady_clock::time_point deadline)
    : sd_(sd), bus_(bus), deadline_(deadline) {}

timedate1Proxy::~timedate1Proxy() {
  // Ends the subscription (sd-bus sends RemoveMatch when it can).
  if (match_ != nullptr) sd_.sd_bus_slot_unref(match_);
}

BusRead timedate1Proxy::time_usec() {
  return read("TimeUSec", &PropertyCache::time_usec);
}

BusRead timedate1Proxy::rtctime_usec() {
  return read("RTCTimeUSec", &PropertyCache::rtctime_usec);
}

BusRead timedate1Proxy::read(const char* name,
                             std::optional<PropertyValue> PropertyCache::*slot) {
  if (!cache_) {
    if (std::optional<BusError> error = fill_cache()) return *error;
  } else {
    apply_pending_signals();
  }
  std::optional<PropertyValue> value = (*cache_).*slot;
  if (!value) {
    // Not in the cache (left out of GetAll, or invalidated since): ask for it.
    auto reply =
        call_properties(sd_, bus_, deadline_, kTimedate1Destination, kTimedate1Path,
                        "Get", {kTimedate1Interface, name});
    if (auto* error = std::get_if<BusError>(&reply)) return std::move(*error);
    value.emplace();
    int r = read_variant(sd_, std::get<Message>(reply).get(), *value);
    if (r < 0) return errno_error(sd_, r);
  }
  if (value->type != "t") {
    return BusError{"org.freedesktop.DBus.Error.InvalidArgs",
                    std::string("Property ") + name + " of " +
                        kTimedate1Interface + " has type \"" + value->type +
                        "\", expected \"t\""};
  }
  return value->value;
}

std::optional<BusError> timedate1Proxy::fill_cache() {
  // Subscribe before GetAll so that no change after the reply is missed.
  if (match_ == nullptr) {
    if (std::optional<BusError> error = subscribe()) return error;
  }
  auto reply = call_properties(sd_, bus_, deadline_, kTimedate1Destination,
                               kTimedate1Path, "GetAll", {kTimedate1Interface});
  if (auto* error = std::get_if<BusError>(&reply)) return std::move(*error);
  PropertyCache all;
  int r = read_properties(sd_, std::get<Message>(reply).get(), all);
  if (r < 0) return errno_error(sd_, r);
  cache_ = std::move(all);
  return std::nullopt;
}

std::optional<BusError> timedate1Proxy::subscribe() {
  sd_bus_slot* slot = nullptr;
  match_answered_ = false;
  match_error_.reset();
  int r = sd_.sd_bus_add_match_async(bus_, &slot, kPropertiesChangedRule,
                                     on_signal, on_match_installed, this);
  if (r < 0) return errno_error(sd_, r);
  // The reply to AddMatch, within the deadline like every call.
  r = process_until(sd_, bus_, deadline_, [&] { return match_answered_; });
  if (callback_failure_) {
    sd_.sd_bus_slot_unref(slot);
    rethrow_callback_failure();
  }
  if (r < 0 || match_error_) {
    sd_.sd_bus_slot_unref(slot);
    if (r < 0) return errno_error(sd_, r);
    return match_error_;
  }
  match_ = slot;
  return std::nullopt;
}

void timedate1Proxy::apply_pending_signals() {
  // Non-blocking; a failure here shows at the next call, if one is needed.
  while (steady_clock::now() < deadline_ &&
         sd_.sd_bus_process(bus_, nullptr) > 0) {
  }
  rethrow_callback_failure();
}

void timedate1Proxy::rethrow_callback_failure() {
  if (!callback_failure_) return;
  std::exception_ptr failure = std::exchange(callback_failure_, nullptr);
  std::rethrow_exception(failure);
}

int timedate1Proxy::on_match_installed(sd_bus_message* reply, void* proxy,
                                       sd_bus_error*) noexcept {
  auto* self = static_cast<timedate1Proxy*>(proxy);
  // Answered even when the error's texts cannot be kept.
  self->match_answered_ = true;
  return guarded(self->callback_failure_, [&] {
    const sd_bus_error* error = self->sd_.sd_bus_message_get_error(reply);
    if (error != nullptr && error->name != nullptr) {
      self->match_error_ = texts_of(*error);
    }
  });
}

int timedate1Proxy::on_signal(sd_bus_message* signal, void* proxy,
                              sd_bus_error*) noexcept {
  auto* self = static_cast<timedate1Proxy*>(proxy);
  return guarded(self->callback_failure_,
                 [&] { self->on_properties_changed(signal); });
}

void timedate1Proxy::on_properties_changed(sd_bus_message* signal) {
  if (!cache_) return;  // filled by the first read
  const char* interface_name = nullptr;
  if (sd_.sd_bus_message_read_basic(signal, SD_BUS_TYPE_STRING,
                                    &interface_name) <= 0 ||
      std::strcmp(interface_name, kTimedate1Interface) != 0) {
    return;
  }
  // A signal that does not parse changes nothing.
  PropertyCache changed = *cache_;
  if (read_properties(sd_, signal, changed) < 0) return;
  if (read_strings(sd_, signal, [&](const char* name) {
        if (auto slot = slot_of(name)) (changed.*slot).reset();
      }) < 0) {
    return;
  }
  cache_ = std::move(changed);
}

}  // namespace velk
