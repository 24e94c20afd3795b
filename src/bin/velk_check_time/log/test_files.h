// Temporary files for the logging tests.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace velk::log::testing {

/// A fresh temporary directory, removed with its contents at the end.
struct TempDir {
  std::string path;

  TempDir() {
    std::string name =
        (std::filesystem::temp_directory_path() / "velk_log_test.XXXXXX").string();
    // mkdtemp replaces the X's inside the buffer of `name`, so `path` can be taken from it only
    // afterwards.
    if (::mkdtemp(name.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path = name;
  }
  ~TempDir() {
    // With an error code remove_all reports failures without throwing filesystem errors, which
    // would end the process if they left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  // A copy would remove the same directory a second time, or while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// A file that can't be opened reads as "", just like an empty one.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The caller owns the descriptor and must close it; a failure gives -1 with errno set.
inline int open_for_append(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

}  // namespace velk::log::testing
