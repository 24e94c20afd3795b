// SPDX-License-Identifier: Apache-2.0
#include "timedate1/timedate1.h"

#include <stdlib.h>

#include <chrono>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "timedate1/system_bus.h"
#include "timedate1/test_bus.h"

namespace velk {
namespace {

using std::chrono::steady_clock;

class Timedate1ProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bus_ = new PrivateBus; }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(bus_->ok()) << "no private dbus-daemon";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
    ASSERT_EQ(open_system_bus(sd_, steady_clock::now() + std::chrono::seconds(5),
                              &conn_),
              0);
  }
  void TearDown() override { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

  // The error of a read that must fail.
  static BusError error_of(BusRead read) {
    if (auto* error = std::get_if<BusError>(&read)) return *error;
    ADD_FAILURE() << "read " << std::get<uint64_t>(read);
    return {};
  }

  static inline PrivateBus* bus_ = nullptr;
  const SdBus& sd_ = linked_sd_bus();
  Bus conn_{nullptr, CloseBus{&sd_}};
};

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
  timedate1Proxy tdp(sd_, conn_.get(), steady_clock::now());
  BusError error = error_of(tdp.time_usec());
  EXPECT_EQ(error.name, "org.freedesktop.DBus.Error.Timeout");
  EXPECT_EQ(error.message, "Connection timed out");
}

}  // namespace
}  // namespace velk
