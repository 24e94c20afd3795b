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

}  // namespace velk
