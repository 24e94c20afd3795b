// SPDX-License-Identifier: Apache-2.0
// The program's own output on standard output. It shares the stream, and its
// lock, with the standard-output log layer: each line goes out in one write.
#pragma once

#include <string_view>

namespace velk {

/// Writes `line` and a line feed to standard output in one piece.
void print_line(std::string_view line);

/// Ends the process at once with `status`, standard output flushed; no
/// destructors or exit handlers run.
[[noreturn]] void exit_now(int status);

/// Writes `bytes` to standard output in one piece under the lock that
/// print_line takes; a failed write is ignored.
void write_stdout(std::string_view bytes);

/// Writes all of `bytes` to `fd`, retrying short and interrupted writes;
/// returns false when the write failed.
bool write_all(int fd, std::string_view bytes);

}  // namespace velk
