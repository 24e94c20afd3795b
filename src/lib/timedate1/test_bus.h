// SPDX-License-Identifier: Apache-2.0
// Test peers on a private bus: the dbus-daemon, and a timedate1 service of
// the test's own.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include "timedate1/timedate1.h"

namespace velk {

// A private dbus-daemon for the tests of one process, stopped by its PID.
class PrivateBus {
 public:
  PrivateBus() {
    char dir_template[] = "/tmp/vtdXXXXXX";  // short: a socket path
    dir_ = ::mkdtemp(dir_template);
    std::string config = dir_ + "/bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
           "Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type>"
           "<listen>unix:path="
        << dir_
        << "/bus</listen>"
           "<auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
           "</policy></busconfig>\n";
    std::string command = "/usr/bin/dbus-daemon --config-file=" + config +
                          " --fork --print-address=1 --print-pid=1";
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return;
    char line[512];
    if (std::fgets(line, sizeof line, out) != nullptr) {
      address_ = line;
      address_.erase(address_.find_last_not_of('\n') + 1);
    }
    if (std::fgets(line, sizeof line, out) != nullptr) pid_ = std::atoi(line);
    ::pclose(out);
  }

  ~PrivateBus() {
    if (pid_ > 0 && ::kill(pid_, SIGTERM) == 0) wait_for_exit();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return pid_ > 0 && !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  // The daemon is not our child (it forked), so poll for its end; a zombie
  // that nobody reaps has ended too.
  void wait_for_exit() const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::kill(pid_, 0) != 0) return;
      std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      size_t paren = text.rfind(')');
      if (paren == std::string::npos || text.compare(paren, 3, ") Z") == 0) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string dir_;
  std::string address_;
  pid_t pid_ = 0;
};

// A service object on the bus that owns the timedate1 name, with values the
// test sets; its connection runs its own event loop thread.
struct Service {
  std::atomic<uint64_t> time_usec{1'700'000'000'123'456};
  std::atomic<uint64_t> rtctime_usec{1'700'000'000'000'000};
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<sdbus::IObject> object;

  // `time_type` is the D-Bus type TimeUSec is sent with: "t", "s" or "x".
  Service(const std::string& address, const std::string& time_type,
          sdbus::Flags::PropertyUpdateBehaviorFlags update) {
    connection = sdbus::createSessionBusConnectionWithAddress(address);
    object = sdbus::createObject(*connection, kTimedate1Path);
    if (time_type == "s") {
      object->registerProperty("TimeUSec")
          .onInterface(kTimedate1Interface)
          .withGetter([this] { return std::to_string(time_usec.load()); });
    } else if (time_type == "x") {
      object->registerProperty("TimeUSec")
          .onInterface(kTimedate1Interface)
          .withGetter([this] { return static_cast<int64_t>(time_usec); });
    } else {
      object->registerProperty("TimeUSec")
          .onInterface(kTimedate1Interface)
          .withGetter([this] { return time_usec.load(); })
          .withUpdateBehavior(update);
    }
    object->registerProperty("RTCTimeUSec")
        .onInterface(kTimedate1Interface)
        .withGetter([this] { return rtctime_usec.load(); });
    object->finishRegistration();
    connection->requestName(kTimedate1Destination);
    wait_until_owner();
    connection->enterEventLoopAsync();
  }

  // The name may still belong to the service of a previous test for a
  // moment; the request then waits in the queue.
  void wait_until_owner() {
    auto bus = sdbus::createProxy(*connection, "org.freedesktop.DBus",
                                  "/org/freedesktop/DBus");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string owner;
      try {
        bus->callMethod("GetNameOwner")
            .onInterface("org.freedesktop.DBus")
            .withArguments(std::string(kTimedate1Destination))
            .storeResultsTo(owner);
      } catch (const sdbus::Error&) {
      }
      if (owner == connection->getUniqueName()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the service never owned " << kTimedate1Destination;
  }

  ~Service() { connection->leaveEventLoop(); }

  void announce_time_usec() {
    object->emitPropertiesChangedSignal(kTimedate1Interface, {"TimeUSec"});
  }
};

/// A fixture whose whole suite shares one private dbus-daemon.
class PrivateBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bus_ = new PrivateBus; }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(bus_->ok()) << "no private dbus-daemon"; }

  static inline PrivateBus* bus_ = nullptr;
};

}  // namespace velk
