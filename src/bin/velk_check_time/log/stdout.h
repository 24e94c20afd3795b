// Standard output as the program's own lines and the standard-output log layer
// share it.
#pragma once

#include <string_view>

namespace velk {

/// Writes `bytes` to standard output in one piece under the lock that
/// print_line takes; a failed write is ignored.
void write_stdout(std::string_view bytes);

/// Writes all of `bytes` to `fd`, retrying short and interrupted writes;
/// returns false when the write failed.
bool write_all(int fd, std::string_view bytes);

}  // namespace velk
