#include "log/panic.h"

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/facility.h"
#include "log/log.h"
#include "log/test_files.h"

namespace velk {
namespace {

using log::testing::TempDir;
using log::testing::read_file;

const std::string kStamp =
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z";

void log_to(const std::string& path, std::string_view directives) {
  std::vector<log::Layer> layers;
  layers.push_back(log::Layer{
      log::parse_filter(directives, log::LevelFilter::Trace),
      log::FileWriter{log::OwnedFd(log::testing::open_for_append(path))},
      false});
  log::install(std::move(layers));
  install_panic_reporter();
}

// Runs `body` in a child process; returns its exit status and the file.
template <typename Body>
std::pair<int, std::string> in_child(const std::string& path, Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(path)};
}

TEST(PanicTest, TheReportNamesThreadMessageAndPlace) {
  EXPECT_EQ(panic_report("boom", "/elsewhere/x.cc", 7),
            "thread 'main' panicked at 'boom': /elsewhere/x.cc:7");
  std::string other;
  std::thread([&] { other = panic_report("boom", "x.cc", 1); }).join();
  EXPECT_EQ(other, "thread '<unnamed>' panicked at 'boom': x.cc:1");
}

TEST(PanicDeathTest, BeforeTheReporterIsInstalledItGoesToStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(panic("RTC ioctl returned 5"),
              ::testing::ExitedWithCode(kAbnormalExitStatus),
              "^thread 'main' panicked at 'RTC ioctl returned 5': "
              "src/bin/velk_check_time/log/panic_test\\.cc:[0-9]+\n$");
}

TEST(PanicTest, APanicIsOneErrorRecordWithTargetPanic) {
  TempDir dir;
  std::string path = dir.path + "/f";
  int line = __LINE__ + 3;
  auto [status, text] = in_child(path, [&] {
    log_to(path, "");
    panic("broken");
  });
  EXPECT_EQ(status, kAbnormalExitStatus);
  EXPECT_TRUE(std::regex_match(
      text, std::regex(kStamp + " ERROR panic: thread 'main' panicked at "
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
    std::thread([] { panic("in a worker"); }).join();
  });
  EXPECT_EQ(status, kAbnormalExitStatus);
  EXPECT_NE(text.find(" ERROR panic: thread '<unnamed>' panicked at 'in a "
                      "worker': src/bin/velk_check_time/log/panic_test.cc:"),
            std::string::npos)
      << text;
}

// An exception that leaves a noexcept function is uncaught: std::terminate.
void throw_uncaught(std::exception_ptr e) noexcept { std::rethrow_exception(e); }

TEST(PanicTest, AnUncaughtExceptionIsAPanic) {
  TempDir dir;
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
    std::thread([] { throw std::logic_error("worker"); }).join();
  });
  EXPECT_EQ(status, kAbnormalExitStatus);
  EXPECT_NE(text.find(" ERROR panic: thread '<unnamed>' panicked at 'worker': "
                      "<unknown>:0\n"),
            std::string::npos)
      << text;
}

TEST(PanicTest, ALayerThatDisablesPanicsShowsNothing) {
  TempDir dir;
  std::string path = dir.path + "/f";
  auto [status, text] = in_child(path, [&] {
    log_to(path, "velk_check_time=trace");
    panic("quiet");
  });
  EXPECT_EQ(status, kAbnormalExitStatus);
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace velk
