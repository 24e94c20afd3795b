// SPDX-License-Identifier: Apache-2.0
#include "timedate1/timedate1.h"

#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "helpers/test_bus.h"
#include "timedate1/system_bus.h"

namespace velk {
namespace {

using std::chrono::steady_clock;

// Runs timedate1Proxy against a real dbus-daemon that the whole suite shares, with a fresh client
// connection for each test. Most tests start a service on the same bus, read through the proxy,
// then change the service's values to tell a cached answer from a new one. The two tests without a
// service check how a failed call comes back as a BusError.
class Timedate1ProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bus_ = new PrivateBus; }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }

  void SetUp() override {
    // A fatal failure here or at the open below keeps the test body from running, so the tests can
    // use conn_ without checking it.
    ASSERT_TRUE(bus_->ok()) << "no private dbus-daemon";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
    ASSERT_EQ(open_system_bus(sd_, steady_clock::now() + std::chrono::seconds(5),
                              &conn_),
              0);
  }
  void TearDown() override { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

  std::unique_ptr<Service> start_service(char time_type = 't',
                                         bool invalidates = false) {
    auto service =
        std::make_unique<Service>(bus_->address(), time_type, invalidates);
    EXPECT_TRUE(service->ok());
    return service;
  }

  // The proxy cannot be copied or moved; returning it as a temporary builds it directly in the
  // caller's variable. The five seconds start here and cover all the reads of that proxy together,
  // not each one.
  timedate1Proxy proxy() {
    return timedate1Proxy(sd_, conn_.get(),
                          steady_clock::now() + std::chrono::seconds(5));
  }

  // The value of a read that must succeed.
  static uint64_t value_of(BusRead read) {
    if (auto* error = std::get_if<BusError>(&read)) {
      ADD_FAILURE() << "[" << error->name << "] " << error->message;
      // The failure is already recorded but does not stop the test, so a placeholder value goes
      // back and the caller carries on.
      return 0;
    }
    return std::get<uint64_t>(read);
  }

  // The error of a read that must fail.
  static BusError error_of(BusRead read) {
    if (auto* error = std::get_if<BusError>(&read)) return *error;
    ADD_FAILURE() << "read " << std::get<uint64_t>(read);
    return {};
  }

  static inline PrivateBus* bus_ = nullptr;
  const SdBus& sd_ = linked_sd_bus();
  // Declared after sd_ because its deleter takes the address of that table. As a fixture member it
  // also outlives the proxies local to a test body, which must not outlive their bus.
  Bus conn_{nullptr, CloseBus{&sd_}};
};

// Reads until `read` yields `want` (a signal takes its time to arrive) or
// five seconds pass; returns the last value read.
template <typename Read>
uint64_t eventually(Read read, uint64_t want) {
  auto deadline = steady_clock::now() + std::chrono::seconds(5);
  uint64_t value = read();
  while (value != want && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Reading again is what lets the signal in: a read with a filled cache first dispatches the
    // messages that have arrived.
    value = read();
  }
  return value;
}

TEST_F(Timedate1ProxyTest, ReadsBothProperties) {
  auto service = start_service();
  timedate1Proxy tdp = proxy();
  EXPECT_EQ(value_of(tdp.time_usec()), 1'700'000'000'123'456u);
  EXPECT_EQ(value_of(tdp.rtctime_usec()), 1'700'000'000'000'000u);
}

TEST_F(Timedate1ProxyTest, LaterReadsComeFromTheCache) {
  auto service = start_service();
  timedate1Proxy tdp = proxy();
  EXPECT_EQ(value_of(tdp.time_usec()), 1'700'000'000'123'456u);
  // Changed without a signal: the proxy keeps what GetAll gave it.
  service->values.time_usec = 5;
  // This property has not been read yet, but the first read's GetAll cached it too, so the new
  // value 6 must not show below.
  service->values.rtctime_usec = 6;
  EXPECT_EQ(value_of(tdp.time_usec()), 1'700'000'000'123'456u);
  EXPECT_EQ(value_of(tdp.rtctime_usec()), 1'700'000'000'000'000u);
}

TEST_F(Timedate1ProxyTest, FirstReadFillsTheCacheNotTheConstructor) {
  auto service = start_service();
  timedate1Proxy tdp = proxy();
  service->values.time_usec = 7;  // after the proxy exists, before its read
  EXPECT_EQ(value_of(tdp.time_usec()), 7u);
}

// A change announced with its value, or invalidated so that the proxy has to
// fetch the value with Get.
TEST_F(Timedate1ProxyTest, CacheFollowsPropertiesChanged) {
  for (bool invalidates : {false, true}) {
    SCOPED_TRACE(invalidates ? "invalidated" : "changed");
    auto service = start_service('t', invalidates);
    timedate1Proxy tdp = proxy();
    // This read has to come before the announcement: it subscribes and fills the cache, and the
    // proxy ignores signals while it has no cache.
    EXPECT_EQ(value_of(tdp.time_usec()), 1'700'000'000'123'456u);
    service->values.time_usec = 42;
    service->announce_time_usec();
    EXPECT_EQ(eventually([&] { return value_of(tdp.time_usec()); }, 42), 42u);
  }
}

TEST_F(Timedate1ProxyTest, WrongTypeFailsTheRead) {
  // 'x' is a signed 64-bit integer, as wide as the expected 't', and must still be refused: the
  // proxy compares type strings, not sizes.
  for (char type : {'s', 'x'}) {
    SCOPED_TRACE(type);
    auto service = start_service(type);
    timedate1Proxy tdp = proxy();
    BusError error = error_of(tdp.time_usec());
    EXPECT_EQ(error.name, "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(error.message,
              std::string("Property TimeUSec of org.freedesktop.timedate1 has "
                          "type \"") +
                  type + "\", expected \"t\"");
    // The other property of the same reply is fine.
    EXPECT_EQ(value_of(tdp.rtctime_usec()), 1'700'000'000'000'000u);
  }
}

// No service is started, so the daemon itself answers for the name without an owner.
TEST_F(Timedate1ProxyTest, NameNotOwnedFailsTheRead) {
  timedate1Proxy tdp(sd_, conn_.get(),
                     steady_clock::now() + std::chrono::seconds(5));
  BusError error = error_of(tdp.rtctime_usec());
  EXPECT_EQ(error.name, "org.freedesktop.DBus.Error.ServiceUnknown");
  EXPECT_EQ(error.message,
            "The name org.freedesktop.timedate1 was not provided by any "
            ".service files");
}

TEST_F(Timedate1ProxyTest, APassedDeadlineFailsAsATimedOutCall) {
  // The deadline is over before the first read begins. No service runs here either, yet the
  // expected error is the timeout and not ServiceUnknown.
  timedate1Proxy tdp(sd_, conn_.get(), steady_clock::now());
  BusError error = error_of(tdp.time_usec());
  EXPECT_EQ(error.name, "org.freedesktop.DBus.Error.Timeout");
  EXPECT_EQ(error.message, "Connection timed out");
}

}  // namespace
}  // namespace velk
