// SPDX-License-Identifier: Apache-2.0
#include "output/status.h"

#include "output/output.h"

namespace velk {

// Turns a check result into its word, its status line and the end of the process. The words are
// string literals, so the returned views stay valid.
std::string_view label(Status status) {
  switch (status) {
    case Status::Ok:
      return "OK";
    case Status::Warning:
      return "WARNING";
    case Status::Critical:
      return "CRITICAL";
    case Status::Unknown:
      // Leaves the switch for the return below, which also covers a value outside the enum.
      break;
  }
  return "UNKNOWN";
}

std::string status_text(Status status, std::string_view text) {
  std::string line(label(status));
  line += ": ";
  line += text;
  return line;
}

void exit_with(Status status) { exit_now(exit_code(status)); }

}  // namespace velk
