// SPDX-License-Identifier: Apache-2.0
#include "error/quoted.h"

#include <fmt/format.h>

namespace velk {

// Builds the quoted text in one pass, byte by byte, trying the short escapes before the numeric
// ones.
std::string quoted(std::string_view text, ControlEscape style) {
  const bool unicode = style == ControlEscape::Unicode;
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 on do not turn negative and pass the c < 0x20 test.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r' && unicode) {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out +=
          unicode ? fmt::format("\\u{{{:x}}}", c) : fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace velk
