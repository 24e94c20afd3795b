// SPDX-License-Identifier: Apache-2.0
#include "checks/peer_text.h"

#include <fmt/format.h>

#include "log/text.h"

namespace velk {

// Makes a foreign text fit for one output line: it is cut first, then escaped, so the limit counts
// input bytes and the result may be longer.
std::string peer_text(std::string_view text) {
  std::string_view kept = text;
  if (kept.size() > kPeerTextLimit) {
    kept = kept.substr(0, kPeerTextLimit);
    // Not inside a UTF-8 sequence: back to the start of the cut one.
    size_t end = kept.size();
    // text[end] is the first byte dropped. Three steps suffice, as a UTF-8 character has at most
    // four bytes.
    for (size_t back = 0;
         back < 3 && end > 0 &&
         (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80;
         ++back) {
      --end;
    }
    kept = kept.substr(0, end);
  }
  std::string out = one_line(kept);
  // Compares the lengths before escaping, which may lengthen the text.
  if (kept.size() < text.size()) {
    out += fmt::format("\u2026[cut, {} bytes]", text.size());
  }
  return out;
}

std::string one_line(std::string_view text) {
  std::string escaped;
  log::append_escaped_line(escaped, text);
  std::string out;
  out.reserve(escaped.size());
  for (char c : escaped) {
    if (c == '|') {
      out += "\u00a6";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace velk
