// SPDX-License-Identifier: Apache-2.0
#include "jumps/signals.h"

namespace velk {
namespace {

volatile std::sig_atomic_t caught_signal = 0;

extern "C" void note_signal(int signal) {
  if (caught_signal == 0) caught_signal = signal;
}

}  // namespace

SignalWatch::SignalWatch() {
  caught_signal = 0;
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  // Restarted calls keep a probe's ioctls from failing with EINTR; the search
  // looks at the note between probes.
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) {
    sigaction(kSignals[i], &action, &previous_[i]);
    // A process started with SIGHUP ignored (nohup) keeps ignoring it.
    if (previous_[i].sa_handler == SIG_IGN) {
      sigaction(kSignals[i], &previous_[i], nullptr);
    }
  }
}

SignalWatch::~SignalWatch() {
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
}

// Hot: asked before every probe of the jump search.
[[gnu::hot]] int SignalWatch::pending() { return caught_signal; }

}  // namespace velk
