// SPDX-License-Identifier: Apache-2.0
#include "jumps/signals.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

// Does nothing when called; its address is what counts, because the test compares handlers against
// it.
void ignore_it(int) {}

// Gives a signal a known disposition for the test and puts the old one back.
class Disposition {
 public:
  // The old disposition is saved by the same call that sets the new one, and the destructor hands
  // it back.
  Disposition(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &previous_);
  }
  ~Disposition() { sigaction(signal_, &previous_, nullptr); }

  static void (*current(int signal))(int) {
    struct sigaction now {};
    // A null new action makes sigaction only report, so looking changes nothing.
    sigaction(signal, nullptr, &now);
    return now.sa_handler;
  }

 private:
  int signal_;
  struct sigaction previous_;
};

TEST(SignalWatch, NotesTheFirstSignalAndRestoresTheHandlers) {
  Disposition term(SIGTERM, ignore_it);
  Disposition intr(SIGINT, SIG_DFL);
  Disposition hup(SIGHUP, SIG_DFL);
  {
    // The inner scope ends the watch before the checks below, while the three Disposition objects
    // still hold their settings.
    SignalWatch watch;
    EXPECT_EQ(watch.pending(), 0);
    // raise returns only after the handler has run in this thread, so the note can be read at
    // once.
    std::raise(SIGINT);
    EXPECT_EQ(watch.pending(), SIGINT);
    std::raise(SIGTERM);
    EXPECT_EQ(watch.pending(), SIGINT);
    EXPECT_NE(Disposition::current(SIGTERM), &ignore_it);
  }
  EXPECT_EQ(Disposition::current(SIGTERM), &ignore_it);
  EXPECT_EQ(Disposition::current(SIGINT), SIG_DFL);
  EXPECT_EQ(Disposition::current(SIGHUP), SIG_DFL);
}

TEST(SignalWatch, EachWatchStartsClean) {
  Disposition hup(SIGHUP, SIG_DFL);
  {
    SignalWatch watch;
    std::raise(SIGHUP);
    EXPECT_EQ(watch.pending(), SIGHUP);
  }
  // SIGHUP is still noted from the first watch; the second constructor has to set the note back to
  // 0.
  SignalWatch again;
  EXPECT_EQ(again.pending(), 0);
}

TEST(SignalWatch, IgnoredSignalStaysIgnored) {
  Disposition hup(SIGHUP, SIG_IGN);
  SignalWatch watch;
  EXPECT_EQ(Disposition::current(SIGHUP), SIG_IGN);
  // An ignored signal is discarded on delivery, so the handler never runs and the note stays 0.
  std::raise(SIGHUP);
  EXPECT_EQ(watch.pending(), 0);
}

}  // namespace
}  // namespace velk
