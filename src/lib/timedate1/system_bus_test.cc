// SPDX-License-Identifier: Apache-2.0
#include "timedate1/system_bus.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "helpers/test_bus.h"

namespace velk {
namespace {

using std::chrono::milliseconds;

// DBUS_SYSTEM_BUS_ADDRESS for the life of the object.
class SystemBusAddress {
 public:
  // Keeps the previous value so that the destructor can restore it; old_ stays empty if the
  // variable was unset, which is distinct from set but empty.
  explicit SystemBusAddress(const std::string& address) {
    if (const char* old = ::getenv(kName)) old_ = old;
    ::setenv(kName, address.c_str(), 1);
  }
  ~SystemBusAddress() {
    if (old_) {
      ::setenv(kName, old_->c_str(), 1);
    } else {
      ::unsetenv(kName);
    }
  }
  SystemBusAddress(const SystemBusAddress&) = delete;
  SystemBusAddress& operator=(const SystemBusAddress&) = delete;

 private:
  static constexpr const char* kName = "DBUS_SYSTEM_BUS_ADDRESS";
  std::optional<std::string> old_;
};

// A listening unix socket that nobody serves: the kernel completes every
// connection, and nothing ever answers.
class SilentSocket {
 public:
  SilentSocket() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir_template[] = "/tmp/vtdXXXXXX";
    dir_ = ::mkdtemp(dir_template);
    path_ = dir_ + "/bus";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure is zeroed and the copy stops one byte short, so the path stays
    // null-terminated.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ok_ = fd_ >= 0 &&
          ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
              0 &&
          ::listen(fd_, 4) == 0;
  }
  // Closing the socket leaves its file behind, and rmdir removes only an empty directory, so the
  // file is unlinked first.
  ~SilentSocket() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;

  bool ok() const { return ok_; }
  std::string address() const { return "unix:path=" + path_; }

 private:
  std::string dir_;
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

// The result of open_system_bus; a bus it returned is closed again.
int open_with_limit(milliseconds limit, bool* ready = nullptr) {
  const SdBus& sd = linked_sd_bus();
  Bus bus(nullptr, CloseBus{&sd});
  int r = open_system_bus(sd, std::chrono::steady_clock::now() + limit, &bus);
  // Written only on success, so the caller sets a starting value.
  if (r == 0 && ready != nullptr) *ready = sd_bus_is_ready(bus.get()) > 0;
  return r;
}

TEST(OpenSystemBus, ReturnsABusThatFinishedTheHandshake) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "no private dbus-daemon";
  SystemBusAddress address(bus.address());
  bool ready = false;
  EXPECT_EQ(open_with_limit(milliseconds(5000), &ready), 0);
  EXPECT_TRUE(ready);
}

TEST(OpenSystemBus, MissingSocketFailsAtOnce) {
  SystemBusAddress address("unix:path=/nonexistent/velk-test/bus");
  // The error comes from starting the connection, before any waiting; the 5 s limit keeps it
  // distinct from a timeout.
  EXPECT_EQ(open_with_limit(milliseconds(5000)), -ENOENT);
}

TEST(OpenSystemBus, SilentBusEndsAtTheLimit) {
  SilentSocket silent;
  ASSERT_TRUE(silent.ok());
  SystemBusAddress address(silent.address());
  auto started = std::chrono::steady_clock::now();
  // Connecting succeeds, so the call gets as far as process_until, which waits for the handshake
  // until the deadline.
  EXPECT_EQ(open_with_limit(milliseconds(300)), -ETIMEDOUT);
  // The clock was read before the deadline was computed, and process_until gives up only once no
  // time is left, so less than 300 ms would mean it ended early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(300));
}

}  // namespace
}  // namespace velk
