// SPDX-License-Identifier: Apache-2.0
// Temporary files, log layers and child processes for the logging tests.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "log/facility.h"
#include "log/panic.h"

namespace velk::log::testing {

/// A fresh temporary directory, removed with its contents at the end.
struct TempDir {
  std::string path;

  TempDir() {
    std::string name =
        (std::filesystem::temp_directory_path() / "velk_log_test.XXXXXX")
            .string();
    if (::mkdtemp(name.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path = name;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline int open_for_append(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

/// Logs to the file at `path` alone, without colours, and reports panics
/// there.
inline void log_to(const std::string& path, std::string_view directives) {
  std::vector<Layer> layers;
  layers.push_back(Layer{parse_filter(directives, LevelFilter::Trace),
                         FileWriter{UniqueFd(open_for_append(path))}, false});
  install(std::move(layers));
  install_panic_reporter();
}

/// Runs `body` in a child process; returns its exit status and the file.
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

}  // namespace velk::log::testing
