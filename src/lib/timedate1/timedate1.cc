// SPDX-License-Identifier: Apache-2.0
#include "timedate1/timedate1.h"

#include <utility>

#include <sdbus-c++/Error.h>

namespace velk {
namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

}  // namespace

timedate1Proxy::timedate1Proxy(sdbus::IConnection& connection)
    : proxy_(sdbus::createProxy(connection, kTimedate1Destination,
                                kTimedate1Path)) {}

uint64_t timedate1Proxy::time_usec() { return read_u64("TimeUSec"); }

uint64_t timedate1Proxy::rtctime_usec() { return read_u64("RTCTimeUSec"); }

uint64_t timedate1Proxy::read_u64(const std::string& name) {
  sdbus::Variant value = read(name);
  std::string type = value.peekValueType();
  if (type != "t") {
    throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs",
                       "Property " + name + " of " + kTimedate1Interface +
                           " has type \"" + type + "\", expected \"t\"");
  }
  return value.get<uint64_t>();
}

sdbus::Variant timedate1Proxy::read(const std::string& name) {
  if (!cache_filled()) fill_cache();
  if (std::optional<sdbus::Variant> value = cached(name)) return *value;
  // Not in the cache (left out of GetAll, or invalidated since): ask for it.
  sdbus::Variant value;
  proxy_->callMethod("Get")
      .onInterface(kPropertiesInterface)
      .withArguments(std::string(kTimedate1Interface), name)
      .storeResultsTo(value);
  return value;
}

bool timedate1Proxy::cache_filled() {
  std::lock_guard lock(mutex_);
  return cache_.has_value();
}

std::optional<sdbus::Variant> timedate1Proxy::cached(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = cache_->find(name);
  if (it == cache_->end()) return std::nullopt;
  return it->second;
}

void timedate1Proxy::fill_cache() {
  if (!subscribed_) {
    // Subscribe before GetAll so that no change after the reply is missed.
    proxy_->uponSignal("PropertiesChanged")
        .onInterface(kPropertiesInterface)
        .call([this](const std::string& interface_name,
                     const PropertyMap& changed,
                     const std::vector<std::string>& invalidated) {
          on_properties_changed(interface_name, changed, invalidated);
        });
    proxy_->finishRegistration();
    subscribed_ = true;
  }
  PropertyMap all;
  proxy_->callMethod("GetAll")
      .onInterface(kPropertiesInterface)
      .withArguments(std::string(kTimedate1Interface))
      .storeResultsTo(all);
  std::lock_guard lock(mutex_);
  cache_ = std::move(all);
}

void timedate1Proxy::on_properties_changed(
    const std::string& interface_name, const PropertyMap& changed,
    const std::vector<std::string>& invalidated) {
  if (interface_name != kTimedate1Interface) return;
  std::lock_guard lock(mutex_);
  if (!cache_) return;  // filled by the first read
  for (const auto& [key, value] : changed) (*cache_)[key] = value;
  for (const std::string& key : invalidated) cache_->erase(key);
}

}  // namespace velk
