// SPDX-License-Identifier: Apache-2.0
// The module through its C interface, loaded as the program loads it.
#include "timedate1/timedate1_module.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "timedate1/test_bus.h"

namespace velk {
namespace {

// Loads the built module with dlopen, takes its function table from the entry symbol and drives
// one session per test against a private bus. SetUp points DBUS_SYSTEM_BUS_ADDRESS at that bus but
// leaves connecting to the test, which can start a service or replace the address first. Failures
// are checked as a status together with the name and message the session keeps.
struct CloseModule {
  void operator()(void* handle) const { ::dlclose(handle); }
};

class ModuleTest : public PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be checked
    // here before bus_ is used.
    if (HasFatalFailure()) return;
    handle_.reset(::dlopen(VELK_TIMEDATE1_MODULE_FILE, RTLD_NOW | RTLD_LOCAL));
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    void* entry = ::dlsym(handle_.get(), VELK_TIMEDATE1_ENTRY);
    ASSERT_NE(entry, nullptr) << ::dlerror();
    api_ = reinterpret_cast<velk_timedate1_entry>(entry)();
    ASSERT_NE(api_, nullptr);
    session_ = api_->session_new();
    ASSERT_NE(session_, nullptr);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
  }

  void TearDown() override {
    // api_ is still null when SetUp stopped early. The session is freed here because the code that
    // frees it lives in the module, which handle_ unloads when the fixture is destroyed.
    if (api_ != nullptr) api_->session_free(session_);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  std::string name() const {
    // The first call has size 0, so it writes nothing and returns the full length. The second
    // passes one byte more than size(), so the terminator lands on the string's own null.
    std::string text(api_->error_name(session_, nullptr, 0), '\0');
    api_->error_name(session_, text.data(), text.size() + 1);
    return text;
  }

  std::string message() const {
    std::string text(api_->error_message(session_, nullptr, 0), '\0');
    api_->error_message(session_, text.data(), text.size() + 1);
    return text;
  }

  std::unique_ptr<void, CloseModule> handle_;
  const velk_timedate1_api* api_ = nullptr;
  velk_timedate1_session* session_ = nullptr;
};

TEST_F(ModuleTest, ReadsBothProperties) {
  Service service(bus_->address(), "t", sdbus::Flags::EMITS_CHANGE_SIGNAL);
  ASSERT_EQ(api_->connect(session_), VELK_TIMEDATE1_OK);
  uint64_t value = 0;
  EXPECT_EQ(api_->read(session_, VELK_TIMEDATE1_TIME_USEC, &value),
            VELK_TIMEDATE1_OK);
  EXPECT_EQ(value, 1'700'000'000'123'456u);
  EXPECT_EQ(api_->read(session_, VELK_TIMEDATE1_RTC_TIME_USEC, &value),
            VELK_TIMEDATE1_OK);
  EXPECT_EQ(value, 1'700'000'000'000'000u);
}

TEST_F(ModuleTest, BusErrorHasTheNameAndMessageOfTheBus) {
  Service service(bus_->address(), "s", sdbus::Flags::EMITS_CHANGE_SIGNAL);
  ASSERT_EQ(api_->connect(session_), VELK_TIMEDATE1_OK);
  uint64_t value = 0;
  EXPECT_EQ(api_->read(session_, VELK_TIMEDATE1_TIME_USEC, &value),
            VELK_TIMEDATE1_BUS_ERROR);
  EXPECT_EQ(name(), "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(message(),
            "Property TimeUSec of org.freedesktop.timedate1 has type \"s\", "
            "expected \"t\"");
}

TEST_F(ModuleTest, ErrorTextsAreCutToTheBuffer) {
  ASSERT_EQ(api_->connect(session_), VELK_TIMEDATE1_OK);
  uint64_t value = 0;
  ASSERT_EQ(api_->read(session_, VELK_TIMEDATE1_TIME_USEC, &value),
            VELK_TIMEDATE1_BUS_ERROR);  // nobody owns the name
  const std::string whole = "org.freedesktop.DBus.Error.ServiceUnknown";
  char buffer[8] = "xxxxxxx";
  EXPECT_EQ(api_->error_name(session_, buffer, 0), whole.size());
  EXPECT_EQ(std::string(buffer), "xxxxxxx");  // nothing written
  // Eight bytes hold seven characters and the terminator, yet the result is still the untruncated
  // length.
  EXPECT_EQ(api_->error_name(session_, buffer, sizeof buffer), whole.size());
  EXPECT_EQ(std::string(buffer), "org.fre");
}

TEST_F(ModuleTest, NoBusIsItsOwnStatus) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velk-test/bus",
           1);
  // session_connect catches the error of opening the connection itself, before guarded could turn
  // it into VELK_TIMEDATE1_BUS_ERROR.
  EXPECT_EQ(api_->connect(session_), VELK_TIMEDATE1_NO_BUS);
  EXPECT_EQ(name(), "org.freedesktop.DBus.Error.FileNotFound");
  EXPECT_EQ(message(), "Failed to open bus (No such file or directory)");
}

TEST_F(ModuleTest, CallsOutsideTheInterfaceFail) {
  uint64_t value = 0;
  // Without a connect there is no proxy, so read fails before it looks at the property; the name
  // stays empty because the error did not come from D-Bus.
  EXPECT_EQ(api_->read(session_, VELK_TIMEDATE1_TIME_USEC, &value),
            VELK_TIMEDATE1_FAILED);
  EXPECT_EQ(name(), "");
  EXPECT_EQ(message(), "not connected");
  ASSERT_EQ(api_->connect(session_), VELK_TIMEDATE1_OK);
  // The check for a connection comes before the switch, so an unknown number gets its own message
  // only on a connected session.
  EXPECT_EQ(api_->read(session_, 7, &value), VELK_TIMEDATE1_FAILED);
  EXPECT_EQ(message(), "no such property: 7");
}

}  // namespace
}  // namespace velk
