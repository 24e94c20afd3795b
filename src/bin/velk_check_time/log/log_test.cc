// SPDX-License-Identifier: Apache-2.0
#include "log/log.h"

#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helpers/test_files.h"
#include "log/facility.h"
#include "output/output.h"

namespace velk::log {
namespace {

using ::testing::ElementsAre;
using testing::read_file;
using testing::TempDir;

// Drives the logging facility from end to end: a test installs layers, logs through event and
// SpanGuard, and compares what arrived in the layers' files or on the redirected standard output.
// file_layer makes a layer from a directive string, and records reads its file back without the
// timestamps. The installed facility is shared by the whole process, so each test installs its own
// layers before it logs. A span must be entered after install, since it counts only for the
// facility that was current when it began.
constexpr std::string_view kStamp =
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z";

// The records of a file without their timestamps; fails on a line that does
// not start with one.
std::vector<std::string> records(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(read_file(path));
  std::string line;
  static const std::regex stamp("^" + std::string(kStamp) + " ");
  // Splits at every line feed, so a message with line feeds of its own fails the check below;
  // SpanContextInTheVerboseLayer matches the whole text instead.
  while (std::getline(in, line)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, stamp)) << line;
    // Keeps what follows the stamp and one blank. Levels are padded to five characters, so INFO
    // and WARN still start with a blank here, ERROR does not.
    out.push_back(m.suffix());
  }
  return out;
}

// The default level Trace counts only when `directives` holds no directive: "" lets everything
// through, while "warn" stops at WARN. The layer owns the opened descriptor.
Layer file_layer(const std::string& path, std::string_view directives,
                 bool ansi = false) {
  return Layer{parse_filter(directives, LevelFilter::Trace),
               FileWriter{UniqueFd(testing::open_for_append(path))}, ansi};
}

struct TwoFileLayers {
  // Must stay the first member: the two paths below are initialised from it, in declaration order.
  TempDir dir;
  std::string warn = dir.path + "/warn.log";
  std::string trace = dir.path + "/trace.log";

  TwoFileLayers() {
    std::vector<Layer> layers;
    layers.push_back(file_layer(warn, "warn"));
    layers.push_back(file_layer(trace, ""));
    install(std::move(layers));
  }
};

TEST(LogTest, EachLayerTakesWhatItsFilterLetsThrough) {
  TwoFileLayers logs;
  EXPECT_TRUE(enabled(Level::Trace, kTarget));
  event(Level::Error, kTarget, "bad");
  event(Level::Info, kTarget, "Logging to x/y", {{"a", "1"}});
  event(Level::Warn, "panic", "careful");
  EXPECT_THAT(records(logs.warn), ElementsAre("ERROR velk_check_time: bad",
                                              " WARN panic: careful"));
  EXPECT_THAT(records(logs.trace),
              ElementsAre("ERROR velk_check_time: bad",
                          " INFO velk_check_time: Logging to x/y a=1",
                          " WARN panic: careful"));
}

TEST(LogTest, EnabledAsksEveryLayer) {
  TempDir dir;
  std::vector<Layer> layers;
  layers.push_back(file_layer(dir.path + "/a", "warn"));
  // As the string has directives, the default level is not used and this layer drops the target
  // "other" altogether; the first layer is what enables WARN for it.
  layers.push_back(
      file_layer(dir.path + "/b", "panic=error,velk_check_time=debug"));
  install(std::move(layers));
  EXPECT_TRUE(enabled(Level::Debug, kTarget));
  EXPECT_FALSE(enabled(Level::Trace, kTarget));
  EXPECT_TRUE(enabled(Level::Warn, "other"));
  EXPECT_FALSE(enabled(Level::Info, "other"));
  // No layers are left to ask, so even ERROR is disabled.
  install({});
  EXPECT_FALSE(enabled(Level::Error, kTarget));
}

TEST(LogTest, SpansAreContextWhereTheLayerEnablesThem) {
  TwoFileLayers logs;
  event(Level::Warn, kTarget, "before");
  {
    SpanGuard span("do_stuff", Level::Info, kTarget);
    event(Level::Warn, kTarget, "inside");
    {
      SpanGuard inner("probe", Level::Trace, kTarget, {{"n", "1"}});
      event(Level::Error, kTarget, "deep");
    }
  }
  event(Level::Debug, kTarget, "Exiting");
  // WARN lets neither the INFO nor the TRACE span through.
  EXPECT_THAT(records(logs.warn), ElementsAre(" WARN velk_check_time: before",
                                              " WARN velk_check_time: inside",
                                              "ERROR velk_check_time: deep"));
  EXPECT_THAT(records(logs.trace)[1],
              " WARN do_stuff: velk_check_time: inside");
}

TEST(LogTest, SpanContextInTheVerboseLayer) {
  TwoFileLayers logs;
  {
    SpanGuard span("do_stuff", Level::Info, kTarget);
    event(Level::Debug, kTarget, "Options {\n    command: ReadRTC,\n}");
    {
      SpanGuard inner("probe", Level::Trace, kTarget, {{"n", "1"}});
      event(Level::Error, kTarget, "deep");
    }
    event(Level::Info, kTarget, "back");
  }
  event(Level::Debug, kTarget, "Exiting");
  std::string text = read_file(logs.trace);
  std::regex layout(std::string(kStamp) +
                    " DEBUG do_stuff: velk_check_time: Options \\{\n"
                    "    command: ReadRTC,\n\\}\n" +
                    std::string(kStamp) +
                    " ERROR do_stuff:probe\\{n=1\\}: velk_check_time: deep\n" +
                    std::string(kStamp) +
                    "  INFO do_stuff: velk_check_time: back\n" +
                    std::string(kStamp) + " DEBUG velk_check_time: Exiting\n");
  EXPECT_TRUE(std::regex_match(text, layout)) << text;
}

TEST(LogTest, SpanDirectivesSeeTheSpanStack) {
  TempDir dir;
  std::string path = dir.path + "/f";
  std::vector<Layer> layers;
  // The span directive names no target, so inside a matching span it lets TRACE through for every
  // target; elsewhere `warn` decides.
  layers.push_back(file_layer(path, "warn,[probe{n=2}]=trace"));
  install(std::move(layers));
  {
    SpanGuard outer("do_stuff", Level::Info, kTarget);
    // The value "1" does not match the pattern `2`, so DEBUG stays off in this block.
    SpanGuard one("probe", Level::Trace, kTarget, {{"n", "1"}});
    EXPECT_FALSE(enabled(Level::Debug, kTarget));
    event(Level::Debug, kTarget, "not this");
  }
  {
    SpanGuard outer("do_stuff", Level::Info, kTarget);
    SpanGuard two("probe", Level::Trace, kTarget, {{"n", "2"}});
    EXPECT_TRUE(enabled(Level::Trace, "anything"));
    event(Level::Trace, kTarget, "this");
  }
  EXPECT_FALSE(enabled(Level::Trace, kTarget));
  // `do_stuff` is absent from the context: no span directive selects it, and its level INFO is
  // above WARN.
  EXPECT_THAT(records(path),
              ElementsAre("TRACE probe{n=2}: velk_check_time: this"));
}

TEST(LogTest, GuardsEndingOutOfOrderRemoveTheirOwnSpan) {
  TwoFileLayers logs;
  // Held by pointer so that `a` can end first. If a guard removed the top of the stack instead of
  // its own span, `b` would go and the next record would show `a`.
  auto* a = new SpanGuard("a", Level::Info, kTarget);
  auto* b = new SpanGuard("b", Level::Info, kTarget);
  delete a;
  event(Level::Info, kTarget, "in b");
  delete b;
  event(Level::Info, kTarget, "in none");
  EXPECT_THAT(records(logs.trace),
              ElementsAre(" INFO b: velk_check_time: in b",
                          " INFO velk_check_time: in none"));
}

TEST(LogTest, SpansBelongToTheirThread) {
  TwoFileLayers logs;
  SpanGuard span("do_stuff", Level::Info, kTarget);
  // The span stack is thread-local: `do_stuff` is still open on this thread, yet the other
  // thread's record has no context.
  std::thread([] { event(Level::Info, kTarget, "other thread"); }).join();
  EXPECT_THAT(records(logs.trace),
              ElementsAre(" INFO velk_check_time: other thread"));
}

TEST(LogTest, RecordsFromManyThreadsStayWhole) {
  TwoFileLayers logs;
  std::string long_text(3000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is copied because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        event(Level::Info, kTarget, long_text, {{"t", std::to_string(t)}});
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::string> lines = records(logs.trace);
  // 8 threads times 200 events. A torn or mixed record would fail the pattern below; the
  // facility's file mutex, held for the whole write, prevents that.
  ASSERT_EQ(lines.size(), 1600u);
  std::regex whole(" INFO velk_check_time: x{3000} t=[0-7]");
  for (const std::string& line : lines) {
    ASSERT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
  }
}

TEST(LogTest, ColoursInTheFileWhenAsked) {
  TempDir dir;
  std::string path = dir.path + "/f";
  std::vector<Layer> layers;
  layers.push_back(file_layer(path, "", true));
  install(std::move(layers));
  event(Level::Error, kTarget, "m");
  std::string text = read_file(path);
  EXPECT_TRUE(text.starts_with("\x1b[2m")) << text;
  // The timestamp varies, so only the text around it is compared. The blanks stand outside the
  // colour sequences, and the colon is dimmed apart from the target.
  EXPECT_TRUE(text.ends_with(
      "\x1b[0m \x1b[31mERROR\x1b[0m \x1b[2mvelk_check_time\x1b[0m\x1b[2m:"
      "\x1b[0m m\n"))
      << text;
}

TEST(LogTest, AFailedWriteIsIgnored) {
  TempDir dir;
  std::string path = dir.path + "/after";
  std::vector<Layer> layers;
  // Writing to /dev/full fails for lack of space, and the next layer's descriptor -1 is invalid,
  // which covers two kinds of failure.
  layers.push_back(Layer{parse_filter("", LevelFilter::Trace),
                         FileWriter{UniqueFd(::open("/dev/full", O_WRONLY))},
                         false});
  layers.push_back(Layer{parse_filter("", LevelFilter::Trace),
                         FileWriter{UniqueFd(-1)}, false});
  layers.push_back(file_layer(path, ""));
  install(std::move(layers));
  event(Level::Error, kTarget, "still here");
  // The layers after the failed ones still get the record.
  EXPECT_THAT(records(path), ElementsAre("ERROR velk_check_time: still here"));
}

// Standard output redirected into a file for the length of a test.
struct CapturedStdout {
  TempDir dir;
  std::string path = dir.path + "/stdout";
  int saved;

  CapturedStdout() {
    // Sends text that stdio still buffers to the old standard output; after the switch it would
    // land in the captured file.
    std::fflush(stdout);
    saved = ::dup(STDOUT_FILENO);
    int fd = testing::open_for_append(path);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~CapturedStdout() {
    // Flushed before the descriptor is restored, so that output from the test still goes to the
    // file.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
  }
};

TEST(LogTest, TheStdoutLayerInterleavesWithPrintLineInOrder) {
  CapturedStdout out;
  std::vector<Layer> layers;
  layers.push_back(
      Layer{parse_filter("", LevelFilter::Warn), StdoutWriter{}, false});
  install(std::move(layers));
  print_line("UNKNOWN: Unhandled error:");
  event(Level::Error, kTarget, "error opening the RTC: x");
  event(Level::Info, kTarget, "not shown");
  print_line("error opening the RTC: x");
  // Read with the redirection still in place and no flush here, so the lines must already have
  // reached the file.
  std::string text = read_file(out.path);
  std::regex expected("UNKNOWN: Unhandled error:\n" + std::string(kStamp) +
                      " ERROR velk_check_time: error opening the RTC: x\n"
                      "error opening the RTC: x\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

}  // namespace
}  // namespace velk::log
