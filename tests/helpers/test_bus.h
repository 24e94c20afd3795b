// SPDX-License-Identifier: Apache-2.0
// Test peers on a private bus: the dbus-daemon, and a timedate1 service of
// the test's own on sd-bus; and the sd-bus functions as the test binary
// links them.
#pragma once

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <dlfcn.h>

#include "timedate1/sd_bus.h"

namespace velk {

/// The table over the libsystemd the test binary is linked with.
inline const SdBus& linked_sd_bus() {
  static const SdBus sd = sd_bus_functions(
      [](const char* name) { return ::dlsym(RTLD_DEFAULT, name); });
  return sd;
}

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
      // getline, not a stream iterator: a daemon reaped between the kill and
      // the read leaves a file that fails with ESRCH, which the iterator
      // throws from its destructor.
      std::string text;
      std::getline(stat, text);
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

// What a test's timedate1 service answers.
struct ServiceValues {
  char time_type;  // of TimeUSec: 't', 's' or 'x'
  std::atomic<uint64_t> time_usec{1'700'000'000'123'456};
  std::atomic<uint64_t> rtctime_usec{1'700'000'000'000'000};
};

inline int get_time_usec(sd_bus*, const char*, const char*, const char*,
                         sd_bus_message* reply, void* values, sd_bus_error*) {
  auto* v = static_cast<ServiceValues*>(values);
  uint64_t value = v->time_usec;
  switch (v->time_type) {
    case 's':
      return sd_bus_message_append(reply, "s", std::to_string(value).c_str());
    case 'x':
      return sd_bus_message_append(reply, "x", static_cast<int64_t>(value));
    default:
      return sd_bus_message_append(reply, "t", value);
  }
}

inline int get_rtctime_usec(sd_bus*, const char*, const char*, const char*,
                            sd_bus_message* reply, void* values,
                            sd_bus_error*) {
  return sd_bus_message_append(
      reply, "t", static_cast<ServiceValues*>(values)->rtctime_usec.load());
}

inline int get_timezone(sd_bus*, const char*, const char*, const char*,
                        sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "s", "Etc/UTC");
}

template <char Type>
inline constexpr char kSignature[] = {Type, '\0'};

// The interface with TimeUSec of type `Type`, next to a property the client
// has no use for; `Flags` say how a change of TimeUSec is announced.
template <char Type, uint64_t Flags>
inline constexpr sd_bus_vtable kTimedate1Vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Timezone", "s", get_timezone, 0, 0),
    SD_BUS_PROPERTY("TimeUSec", kSignature<Type>, get_time_usec, 0, Flags),
    SD_BUS_PROPERTY("RTCTimeUSec", "t", get_rtctime_usec, 0, 0),
    SD_BUS_VTABLE_END};

// A timedate1 service on its own connection to a private bus, served by a
// thread of its own.
class Service {
 public:
  /// Owns org.freedesktop.timedate1 on the bus at `address` once built.
  /// `invalidates`: a change of TimeUSec ('t') is announced without its value.
  Service(const std::string& address, char time_type, bool invalidates = false) {
    values.time_type = time_type;
    const sd_bus_vtable* vtable =
        time_type == 's'   ? kTimedate1Vtable<'s', 0>
        : time_type == 'x' ? kTimedate1Vtable<'x', 0>
        : invalidates
            ? kTimedate1Vtable<'t', SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION>
            : kTimedate1Vtable<'t', SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE>;
    ok_ = sd_bus_new(&bus_) >= 0 &&
          sd_bus_set_address(bus_, address.c_str()) >= 0 &&
          sd_bus_set_bus_client(bus_, 1) >= 0 && sd_bus_start(bus_) >= 0 &&
          sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/timedate1",
                                   "org.freedesktop.timedate1", vtable,
                                   &values) >= 0 &&
          request_name();
    if (ok_) thread_ = std::thread([this] { serve(); });
  }

  ~Service() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
  }

  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  bool ok() const { return ok_; }

  /// Emits PropertiesChanged for TimeUSec (on the service's thread).
  void announce_time_usec() { announce_ = true; }

  ServiceValues values;

 private:
  // The name may still belong to the service of a previous test for a
  // moment, until the bus has seen it go.
  bool request_name() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int r;
    while ((r = sd_bus_request_name(bus_, "org.freedesktop.timedate1", 0)) ==
               -EEXIST &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return r >= 0;
  }

  void serve() {
    while (!stop_) {
      if (announce_.exchange(false)) {
        sd_bus_emit_properties_changed(bus_, "/org/freedesktop/timedate1",
                                       "org.freedesktop.timedate1",
                                       "TimeUSec", nullptr);
      }
      int r = sd_bus_process(bus_, nullptr);
      if (r < 0) return;
      if (r == 0) sd_bus_wait(bus_, 10'000);
    }
  }

  sd_bus* bus_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> announce_{false};
  std::thread thread_;
};

}  // namespace velk
