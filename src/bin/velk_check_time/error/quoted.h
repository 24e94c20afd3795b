// SPDX-License-Identifier: Apache-2.0
// Texts in double quotes for the debug forms, with every byte that could act
// as a control sequence escaped so that the form stays one harmless line.
#pragma once

#include <string>
#include <string_view>

namespace velk {

/// How a control byte without a short escape is written.
enum class ControlEscape {
  Hex,      ///< "\x1b"; a carriage return too ("\x0d")
  Unicode,  ///< "\u{1b}"; a carriage return as "\r"
};

/// `text` in double quotes: '"' and '\' behind a backslash, line feed and tab
/// as "\n" and "\t", the other bytes below 0x20 and 0x7f as `style` says.
/// Bytes from 0x80 on are left alone.
std::string quoted(std::string_view text, ControlEscape style);

}  // namespace velk
