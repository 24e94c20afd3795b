// SPDX-License-Identifier: Apache-2.0
#include "output/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

namespace velk {
namespace {

std::mutex& stdout_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void write_stdout(std::string_view bytes) {
  std::lock_guard lock(stdout_mutex());
  // Whatever went through stdio (the command-line parser's help) goes first.
  std::fflush(stdout);
  // A failed write of the output changes nothing we could report.
  write_all(STDOUT_FILENO, bytes);
}

void print_line(std::string_view line) {
  std::string buffer(line);
  buffer += '\n';
  write_stdout(buffer);
}

void exit_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace velk
