// SPDX-License-Identifier: Apache-2.0
#include "nts/ca_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "error/error.h"
#include "posix/unique_fd.h"

namespace velk {
namespace {

constexpr size_t kChunk = 64 << 10;

[[noreturn]] void refuse(const std::string& path, std::string why) {
  throw Error(NtsKeFailure{path + ": " + std::move(why)});
}

[[noreturn]] void refuse_errno(const std::string& path) {
  refuse(path, io_error_text(last_os_error()));
}

[[noreturn]] void too_large(const std::string& path) {
  refuse(path, "larger than 16 MiB");
}

}  // namespace

std::string read_ca_file(const std::string& path,
                         std::chrono::steady_clock::time_point deadline) {
  UniqueFd fd;
  do {
    fd = UniqueFd(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  } while (fd.get() < 0 && errno == EINTR);
  if (fd.get() < 0) refuse_errno(path);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) refuse_errno(path);
  if (!S_ISREG(status.st_mode)) refuse(path, "not a regular file");
  if (static_cast<uint64_t>(status.st_size) > kMaxCaFileSize) {
    too_large(path);
  }
  // The file may grow while it is read: one byte past the limit tells.
  std::string bytes;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      refuse(path, "not read in time");
    }
    const size_t at = bytes.size();
    bytes.resize(at + kChunk);
    const ssize_t n = ::read(fd.get(), bytes.data() + at, kChunk);
    if (n < 0 && errno == EINTR) {
      bytes.resize(at);
      continue;
    }
    if (n < 0) refuse_errno(path);
    bytes.resize(at + static_cast<size_t>(n));
    if (bytes.size() > kMaxCaFileSize) too_large(path);
    if (n == 0) return bytes;
  }
}

}  // namespace velk
