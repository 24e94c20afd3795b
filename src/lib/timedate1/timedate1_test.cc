#include "timedate1/timedate1.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

namespace velk {
namespace {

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
           "<listen>unix:path=" << dir_ << "/bus</listen>"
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

class Timedate1ProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bus_ = new PrivateBus; }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(bus_->ok()) << "no private dbus-daemon";
    client_ = sdbus::createSessionBusConnectionWithAddress(bus_->address());
  }

  std::unique_ptr<Service> start_service(
      const std::string& time_type = "t",
      sdbus::Flags::PropertyUpdateBehaviorFlags update =
          sdbus::Flags::EMITS_CHANGE_SIGNAL) {
    return std::make_unique<Service>(bus_->address(), time_type, update);
  }

  static PrivateBus* bus_;
  std::unique_ptr<sdbus::IConnection> client_;
};

PrivateBus* Timedate1ProxyTest::bus_ = nullptr;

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
