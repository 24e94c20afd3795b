// SPDX-License-Identifier: Apache-2.0
// Texts that come from a peer (a D-Bus error's name and message, a name the
// user or a server gave), made fit for a check's output, which Icinga reads
// line by line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velk {

/// How much of a peer's text is kept.
inline constexpr size_t kPeerTextLimit = 1024;

/// `text` on one line: control characters escaped as the log record escapes
/// them (line feeds, tabs and the other C0 controls too), '|', which Icinga
/// takes for the start of performance data, as '¦', and a text longer than
/// kPeerTextLimit bytes cut there with "…[cut, N bytes]" (N its whole length).
/// A text without any of these stays as it is.
std::string peer_text(std::string_view text);

/// `text` escaped as peer_text escapes it, but never cut: for a message made
/// of texts that were cut already, or of names, that goes out whole.
std::string one_line(std::string_view text);

}  // namespace velk
