// SPDX-License-Identifier: Apache-2.0
// Catching the signals that ask the jump search to stop, so that it can set
// the RTC back to the current time before the process ends.
#pragma once

#include <csignal>

namespace velk {

/// While alive, SIGINT, SIGTERM and SIGHUP only note themselves (a signal the
/// process ignored stays ignored); the previous dispositions come back when it
/// is destroyed. One watch at a time.
class SignalWatch {
 public:
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  /// The first of the signals that arrived, or 0.
  static int pending();

 private:
  static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous_[3];
};

}  // namespace velk
