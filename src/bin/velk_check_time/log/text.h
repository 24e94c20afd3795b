// SPDX-License-Identifier: Apache-2.0
// Text helpers of the logging facility: UTF-8 validation and the escaping that
// keeps logged text from carrying terminal control sequences.
#pragma once

#include <string>
#include <string_view>

namespace velk::log {

/// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
/// nothing above U+10FFFF).
bool valid_utf8(std::string_view text);

/// Appends `text` to `out` with BEL, BS, FF, ESC and DEL written as "\x07",
/// "\x08", "\x0c", "\x1b" and "\x7f", and U+0080 to U+009F as "\u{9b}" and
/// so on. A byte that is not part of well-formed UTF-8 is written as "\xNN"
/// too: a terminal may take a lone 0x9b for a control sequence introducer.
void append_escaped(std::string& out, std::string_view text);

/// The same, and every other byte below 0x20 written as "\xNN" too (line
/// feed, carriage return and tab included), so that the text stays on one
/// line: for texts from a peer, printed where the program's own lines go.
void append_escaped_line(std::string& out, std::string_view text);

}  // namespace velk::log
