// SPDX-License-Identifier: Apache-2.0
#include "nts/ca_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "error/error.h"
#include "posix/unique_fd.h"

namespace velk {
namespace {

// Reads a whole CA file into a string within a deadline and a size limit, and refuses everything
// but a regular file. Type and size come from the open descriptor, then a loop fills a buffer one
// byte longer than the reported size until a read returns 0. Each failure leaves as an error whose
// text puts the path before the reason.
NtsKeFailure unreadable(const std::string& path, std::string why) {
  return NtsKeFailure{path + ": " + std::move(why)};
}

[[noreturn]] void refuse_errno(const std::string& path) {
  fail(unreadable(path, io_error_text(last_os_error())));
}

[[noreturn]] void too_large(const std::string& path) {
  fail(unreadable(path, "larger than 16 MiB"));
}

}  // namespace

std::string read_ca_file(const std::string& path,
                         std::chrono::steady_clock::time_point deadline) {
  UniqueFd fd;
  do {
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting, so that the check of the
    // file type gets to refuse it.
    fd = UniqueFd(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  } while (fd.get() < 0 && errno == EINTR);
  if (fd.get() < 0) refuse_errno(path);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) refuse_errno(path);
  if (!S_ISREG(status.st_mode)) fail(unreadable(path, "not a regular file"));
  if (static_cast<uint64_t>(status.st_size) > kMaxCaFileSize) {
    too_large(path);
  }
  // Room for the whole file and one byte more, so that a file that grows
  // while it is read shows at once; more room only for such a file.
  std::string bytes(static_cast<size_t>(status.st_size) + 1, '\0');
  size_t filled = 0;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      fail(unreadable(path, "not read in time"));
    }
    // A 10-byte file gets 11 bytes of room: after 10 are read, one is left and the next read
    // returns 0. A full buffer therefore means more bytes than fstat reported. Doubling stops at
    // one byte over the limit, enough to tell that the file is too large.
    if (filled == bytes.size()) {
      if (filled > kMaxCaFileSize) too_large(path);
      bytes.resize(std::min(2 * filled, kMaxCaFileSize + 1));
    }
    const ssize_t n =
        ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refuse_errno(path);
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  if (filled > kMaxCaFileSize) too_large(path);
  bytes.resize(filled);
  return bytes;
}

}  // namespace velk
