// SPDX-License-Identifier: Apache-2.0
#include "log/panic.h"

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/test_files.h"
#include "log/facility.h"
#include "log/log.h"

namespace velk {
namespace {

using log::testing::read_file;
using log::testing::TempDir;

// Checks how a panic ends the process: the wording of its report, where the report goes, the exit
// status and the order in which the cleanup runs. Because panic does not return, the tests that
// raise one do so through in_child or a death test and then examine the status and text. Several
// expect an exact source line computed from __LINE__, so the distance between that line and the
// panic call must not change.
const std::string kStamp =
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z";

using log::testing::in_child;
using log::testing::log_to;

TEST(PanicTest, TheReportNamesThreadMessageAndPlace) {
  // The path does not begin with the source tree's prefix, so it is shown unshortened.
  EXPECT_EQ(panic_report("boom", "/elsewhere/x.cc", 7),
            "thread 'main' panicked at 'boom': /elsewhere/x.cc:7");
  std::string other;
  // A thread is "main" only when its thread id equals the process id, so this one is unnamed.
  std::thread([&] { other = panic_report("boom", "x.cc", 1); }).join();
  EXPECT_EQ(other, "thread '<unnamed>' panicked at 'boom': x.cc:1");
}

TEST(PanicDeathTest, BeforeTheReporterIsInstalledItGoesToStandardError) {
  // This style starts the test program afresh for the child instead of only forking it, which
  // matters if threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(panic("RTC ioctl returned 5"),
              ::testing::ExitedWithCode(kAbnormalExitStatus),
              "^thread 'main' panicked at 'RTC ioctl returned 5': "
              "src/bin/velk_check_time/log/panic_test\\.cc:[0-9]+\n$");
}

TEST(PanicTest, APanicIsOneErrorRecordWithTargetPanic) {
  TempDir dir;
  std::string path = dir.path + "/f";
  // The panic call is three lines down, and its location is taken at the call itself. A line added
  // in between breaks the expected number.
  int line = __LINE__ + 3;
  auto [status, text] = in_child(path, [&] {
    log_to(path, "");
    panic("broken");
  });
  EXPECT_EQ(status, kAbnormalExitStatus);
  EXPECT_TRUE(std::regex_match(
      text, std::regex(kStamp +
                       " ERROR panic: thread 'main' panicked at "
                       "'broken': src/bin/velk_check_time/log/"
                       "panic_test\\.cc:" +
                       std::to_string(line) + "\n")))
      << text;
}

TEST(PanicTest, OtherThreadsAreUnnamed) {
  TempDir dir;
  std::string path = dir.path + "/f";
  auto [status, text] = in_child(path, [&] {
    log_to(path, "");
    // The panic ends the whole process from the worker thread, so join does not return.
    std::thread([] { panic("in a worker"); }).join();
  });
  EXPECT_EQ(status, kAbnormalExitStatus);
  EXPECT_NE(text.find(" ERROR panic: thread '<unnamed>' panicked at 'in a "
                      "worker': src/bin/velk_check_time/log/panic_test.cc:"),
            std::string::npos)
      << text;
}

// An exception that leaves a noexcept function is uncaught: std::terminate.
void throw_uncaught(std::exception_ptr e) noexcept {
  std::rethrow_exception(e);
}

TEST(PanicTest, AnUncaughtExceptionIsAPanic) {
  TempDir dir;
  // A std::exception supplies its what() text; the int 42 carries no message, so "<unknown>"
  // stays. The place is lost in both cases and reads "<unknown>:0".
  const std::pair<std::exception_ptr, std::string> cases[] = {
      {std::make_exception_ptr(std::runtime_error("no way")), "no way"},
      {std::make_exception_ptr(42), "<unknown>"},
  };
  for (const auto& [exception, message] : cases) {
    std::string path = dir.path + "/" + message;
    auto [status, text] = in_child(path, [&] {
      log_to(path, "");
      throw_uncaught(exception);
    });
    EXPECT_EQ(status, kAbnormalExitStatus);
    EXPECT_TRUE(std::regex_match(
        text, std::regex(kStamp + " ERROR panic: thread 'main' panicked at '" +
                         message + "': <unknown>:0\n")))
        << text;
  }
}

TEST(PanicTest, AnUncaughtExceptionInAnotherThread) {
  TempDir dir;
  std::string path = dir.path + "/f";
  auto [status, text] = in_child(path, [&] {
    log_to(path, "");
    // An exception that leaves a thread's function calls std::terminate on that same thread, hence
    // the unnamed thread in the report.
    std::thread([] { throw std::logic_error("worker"); }).join();
  });
  EXPECT_EQ(status, kAbnormalExitStatus);
  EXPECT_NE(text.find(" ERROR panic: thread '<unnamed>' panicked at 'worker': "
                      "<unknown>:0\n"),
            std::string::npos)
      << text;
}

// The log file's records without their time stamps.
std::string unstamped(const std::string& text) {
  return std::regex_replace(text, std::regex(kStamp + " "), "");
}

TEST(PanicTest, TheCleanupRunsBeforeTheReportUnlessWithdrawn) {
  const std::string report =
      "ERROR panic: thread 'main' panicked at 'broken': "
      "src/bin/velk_check_time/log/panic_test.cc:";
  for (bool withdrawn : {false, true}) {
    SCOPED_TRACE(withdrawn ? "withdrawn" : "set");
    TempDir dir;
    std::string path = dir.path + "/f";
    // Names the line of the panic call, seven lines below; keep that distance.
    int line = __LINE__ + 7;
    auto [status, text] = in_child(path, [&] {
      log_to(path, "");
      set_panic_cleanup([] {
        log::event(log::Level::Error, "velk_check_time", "cleaning up");
      });
      if (withdrawn) set_panic_cleanup(nullptr);
      panic("broken");
    });
    EXPECT_EQ(status, kAbnormalExitStatus);
    EXPECT_EQ(unstamped(text),
              (withdrawn ? "" : "ERROR velk_check_time: cleaning up\n") +
                  report + std::to_string(line) + "\n");
  }
}

TEST(PanicTest, APanicInTheCleanupIsReportedBeforeTheOneItRanFor) {
  TempDir dir;
  std::string path = dir.path + "/f";
  // The line of panic("broken"); the cleanup's own panic is one line above it. The first panic
  // takes the cleanup out before running it and leaves its report waiting. The nested panic finds
  // that report, writes its own, then the waiting one, and exits.
  int first = __LINE__ + 5;
  auto [status, text] = in_child(path, [&] {
    log_to(path, "");
    // A cleanup that runs again would panic again and again.
    set_panic_cleanup([] { panic("in the cleanup"); });
    panic("broken");
  });
  EXPECT_EQ(status, kAbnormalExitStatus);
  std::string file = "src/bin/velk_check_time/log/panic_test.cc:";
  EXPECT_EQ(unstamped(text),
            "ERROR panic: thread 'main' panicked at 'in the cleanup': " + file +
                std::to_string(first - 1) +
                "\n"
                "ERROR panic: thread 'main' panicked at 'broken': " +
                file + std::to_string(first) + "\n");
}

TEST(PanicTest, ALayerThatDisablesPanicsShowsNothing) {
  TempDir dir;
  std::string path = dir.path + "/f";
  auto [status, text] = in_child(path, [&] {
    log_to(path, "velk_check_time=trace");
    panic("quiet");
  });
  // The only directive does not cover the target "panic", so the record is dropped, but the
  // process still ends with the abnormal status.
  EXPECT_EQ(status, kAbnormalExitStatus);
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace velk
