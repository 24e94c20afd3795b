// SPDX-License-Identifier: Apache-2.0
#include "output/output.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace velk {
namespace {

struct ChildRun {
  int status = -1;  ///< exit status, -1 when it did not exit
  std::string out;  ///< what it wrote to standard output
};

// Runs `body` in a child whose standard output is a pipe; returns how the
// child ended and what it wrote. `body` ends the child itself or returns.
template <typename Body>
ChildRun in_child(Body body) {
  std::fflush(stdout);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    body();
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildRun run;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    run.out.append(buf, n);
  ::close(fds[0]);
  int wstatus = 0;
  if (child > 0 && ::waitpid(child, &wstatus, 0) == child &&
      WIFEXITED(wstatus)) {
    run.status = WEXITSTATUS(wstatus);
  }
  return run;
}

TEST(Output, PrintLineEndsEachLineWithALineFeed) {
  ChildRun run = in_child([] {
    print_line("OK: first");
    print_line("");
    print_line("last");
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "OK: first\n\nlast\n");
}

TEST(Output, PrintLineFollowsWhatStdioHolds) {
  ChildRun run = in_child([] {
    std::fputs("Usage: from stdio\n", stdout);
    print_line("after");
  });
  EXPECT_EQ(run.out, "Usage: from stdio\nafter\n");
}

TEST(Output, ExitNowFlushesStdioAndEndsWithTheStatus) {
  ChildRun run = in_child([] {
    std::fputs("pending", stdout);
    exit_now(7);
  });
  EXPECT_EQ(run.status, 7);
  EXPECT_EQ(run.out, "pending");
}

TEST(Output, WriteAllWritesEverythingOrSaysItFailed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string bytes(10000, 'x');
  EXPECT_TRUE(write_all(fds[1], bytes));
  ::close(fds[1]);
  std::string read;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    read.append(buf, n);
  ::close(fds[0]);
  EXPECT_EQ(read, bytes);

  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_FALSE(write_all(full, "x"));
  ::close(full);
  EXPECT_FALSE(write_all(-1, "x"));
}

}  // namespace
}  // namespace velk
