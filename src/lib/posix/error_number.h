// SPDX-License-Identifier: Apache-2.0
// The error number a failed system call left in errno.
#pragma once

namespace velk {

/// An error number from a failed system call, as errno held it.
struct Errno {
  int value = 0;
};

}  // namespace velk
