// SPDX-License-Identifier: Apache-2.0
#include "posix/unique_fd.h"

#include <unistd.h>

namespace velk {

// Closes the owned descriptor on destruction and before a move assignment replaces it; a negative
// value owns nothing.
UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

}  // namespace velk
