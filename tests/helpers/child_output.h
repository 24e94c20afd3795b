// SPDX-License-Identifier: Apache-2.0
// For the tests: what a report writes and the status its process ends with,
// WARNING and CRITICAL included, which end the process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace velk {

/// Standard output of a child process, in lines, and its exit status (-1
/// when it did not exit).
struct ChildOutput {
  int status = -1;
  std::vector<std::string> lines;
  bool ends_in_line_feed = true;
};

/// Runs `body` in a child process with standard output into a pipe; the
/// child exits with 0 when `body` returns.
template <typename Body>
ChildOutput run_in_child(Body body) {
  ChildOutput result;
  std::fflush(stdout);
  int fds[2];
  if (::pipe(fds) != 0) return result;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDOUT_FILENO);
    body();
    std::fflush(stdout);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    out.append(buf, n);
  }
  ::close(fds[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return result;
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    result.lines.push_back(out.substr(start, nl - start));
  }
  result.ends_in_line_feed = start == out.size();
  return result;
}

}  // namespace velk
