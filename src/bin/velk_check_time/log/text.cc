// SPDX-License-Identifier: Apache-2.0
#include "log/text.h"

#include <cstddef>
#include <cstdint>

#include <fmt/format.h>

namespace velk::log {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
size_t sequence_length(std::string_view s) {
  // char may be signed, so without the cast a byte such as 0xC3 could compare as negative and pass
  // for ASCII.
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  auto continuation = [&](size_t i) {
    // The size is checked before the byte is read, so a sequence cut off at the end yields 0
    // instead of a read past the view.
    return i < s.size() && (byte(i) & 0xC0) == 0x80;
  };
  // This reads the first byte unchecked: `s` must not be empty, which both callers ensure by their
  // loop condition.
  uint8_t b0 = byte(0);
  if (b0 < 0x80) return 1;
  if (b0 < 0xC2) return 0;  // continuation byte or overlong two-byte form
  if (b0 < 0xE0) return continuation(1) ? 2 : 0;
  if (b0 < 0xF0) {
    if (!continuation(1) || !continuation(2)) return 0;
    uint8_t b1 = byte(1);
    // E0 80 AF, for example, would spell U+002F in three bytes; from A0 on, the value is at least
    // U+0800 and needs all three.
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 < 0xF5) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    uint8_t b1 = byte(1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Appends `text` escaped; with `all_c0`, every byte below 0x20.
void append_escaped_text(std::string& out, std::string_view text,
                         bool all_c0) {
  while (!text.empty()) {
    size_t n = sequence_length(text);
    auto b0 = static_cast<uint8_t>(text[0]);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", b0);
      // Only one byte is dropped, so decoding resumes at the very next one: a cut-off E2 82 gives
      // two escapes, and valid text after a bad byte is kept.
      text.remove_prefix(1);
      continue;
    }
    if (n == 1) {
      // Line feed, tab and carriage return are missing from this list, so they pass unless
      // `all_c0` is set.
      bool control = b0 == 0x07 || b0 == 0x08 || b0 == 0x0c || b0 == 0x1b ||
                     b0 == 0x7f || (all_c0 && b0 < 0x20);
      if (control) {
        out += fmt::format("\\x{:02x}", b0);
      } else {
        out += static_cast<char>(b0);
      }
    } else if (n == 2 && b0 == 0xC2 && static_cast<uint8_t>(text[1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 controls
      out += fmt::format("\\u{{{:x}}}", static_cast<uint8_t>(text[1]));
    } else {
      // Other multi-byte characters are copied whole, never byte by byte, so the output remains
      // valid UTF-8.
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
}

}  // namespace

bool valid_utf8(std::string_view text) {
  while (!text.empty()) {
    size_t n = sequence_length(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

void append_escaped(std::string& out, std::string_view text) {
  append_escaped_text(out, text, false);
}

void append_escaped_line(std::string& out, std::string_view text) {
  append_escaped_text(out, text, true);
}

}  // namespace velk::log
