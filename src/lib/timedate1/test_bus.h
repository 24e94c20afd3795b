// SPDX-License-Identifier: Apache-2.0
// A private dbus-daemon for the tests, and the sd-bus functions as the test
// binary links them.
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

}  // namespace velk
