// SPDX-License-Identifier: Apache-2.0
#include "timedate1/timedate1.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include "timedate1/test_bus.h"

namespace velk {
namespace {

class Timedate1ProxyTest : public PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    if (HasFatalFailure()) return;
    client_ = sdbus::createSessionBusConnectionWithAddress(bus_->address());
  }

  std::unique_ptr<Service> start_service(
      const std::string& time_type = "t",
      sdbus::Flags::PropertyUpdateBehaviorFlags update =
          sdbus::Flags::EMITS_CHANGE_SIGNAL) {
    return std::make_unique<Service>(bus_->address(), time_type, update);
  }

  std::unique_ptr<sdbus::IConnection> client_;
};

// Polls `read` until it yields `want` (a signal is handled on the client's
// event loop thread) or five seconds pass; returns the last value read.
template <typename Read>
uint64_t eventually(Read read, uint64_t want) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  uint64_t value = read();
  while (value != want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    value = read();
  }
  return value;
}

TEST_F(Timedate1ProxyTest, ReadsBothProperties) {
  auto service = start_service();
  timedate1Proxy tdp(*client_);
  EXPECT_EQ(tdp.time_usec(), 1'700'000'000'123'456u);
  EXPECT_EQ(tdp.rtctime_usec(), 1'700'000'000'000'000u);
}

TEST_F(Timedate1ProxyTest, LaterReadsComeFromTheCache) {
  auto service = start_service();
  timedate1Proxy tdp(*client_);
  EXPECT_EQ(tdp.time_usec(), 1'700'000'000'123'456u);
  // Changed without a signal: the proxy keeps what GetAll gave it.
  service->time_usec = 5;
  service->rtctime_usec = 6;
  EXPECT_EQ(tdp.time_usec(), 1'700'000'000'123'456u);
  EXPECT_EQ(tdp.rtctime_usec(), 1'700'000'000'000'000u);
}

TEST_F(Timedate1ProxyTest, FirstReadFillsTheCacheNotTheConstructor) {
  auto service = start_service();
  timedate1Proxy tdp(*client_);
  service->time_usec = 7;  // after the proxy exists, before its first read
  EXPECT_EQ(tdp.time_usec(), 7u);
}

TEST_F(Timedate1ProxyTest, CacheFollowsPropertiesChanged) {
  auto service = start_service();
  client_->enterEventLoopAsync();
  timedate1Proxy tdp(*client_);
  EXPECT_EQ(tdp.time_usec(), 1'700'000'000'123'456u);
  service->time_usec = 42;
  service->announce_time_usec();
  EXPECT_EQ(eventually([&] { return tdp.time_usec(); }, 42), 42u);
  client_->leaveEventLoop();
}

TEST_F(Timedate1ProxyTest, InvalidatedPropertyIsFetchedWithGet) {
  auto service = start_service("t", sdbus::Flags::EMITS_INVALIDATION_SIGNAL);
  client_->enterEventLoopAsync();
  timedate1Proxy tdp(*client_);
  EXPECT_EQ(tdp.time_usec(), 1'700'000'000'123'456u);
  service->time_usec = 43;
  service->announce_time_usec();
  EXPECT_EQ(eventually([&] { return tdp.time_usec(); }, 43), 43u);
  client_->leaveEventLoop();
}

TEST_F(Timedate1ProxyTest, WrongTypeFailsTheRead) {
  for (std::string type : {"s", "x"}) {
    SCOPED_TRACE(type);
    auto service = start_service(type);
    timedate1Proxy tdp(*client_);
    try {
      tdp.time_usec();
      ADD_FAILURE() << "no error";
    } catch (const sdbus::Error& e) {
      EXPECT_EQ(e.getName(), "org.freedesktop.DBus.Error.InvalidArgs");
      EXPECT_EQ(e.getMessage(),
                "Property TimeUSec of org.freedesktop.timedate1 has type \"" +
                    type + "\", expected \"t\"");
    }
    // The other property of the same reply is fine.
    EXPECT_EQ(tdp.rtctime_usec(), 1'700'000'000'000'000u);
  }
}

TEST_F(Timedate1ProxyTest, NameNotOwnedFailsTheRead) {
  timedate1Proxy tdp(*client_);
  try {
    tdp.rtctime_usec();
    ADD_FAILURE() << "no error";
  } catch (const sdbus::Error& e) {
    EXPECT_EQ(e.getName(), "org.freedesktop.DBus.Error.ServiceUnknown");
  }
}

}  // namespace
}  // namespace velk
