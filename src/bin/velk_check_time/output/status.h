// SPDX-License-Identifier: Apache-2.0
// The four results of an Icinga check plugin and the exit statuses that carry
// them.
#pragma once

#include <string>
#include <string_view>

namespace velk {

/// A check result; its value is the plugin's exit status.
enum class Status { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

/// The exit status Icinga reads the result from.
constexpr int exit_code(Status status) { return static_cast<int>(status); }

/// "OK", "WARNING", "CRITICAL" or "UNKNOWN".
std::string_view label(Status status);

/// "WARNING: " and `text`: a status line as Icinga shows it.
std::string status_text(Status status, std::string_view text);

/// Ends the process at once with the result's exit status.
[[noreturn]] void exit_with(Status status);

}  // namespace velk
