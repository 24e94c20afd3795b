// SPDX-License-Identifier: Apache-2.0
// Building the layers from the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "log/facility.h"
#include "log/filter.h"

namespace velk::log {

/// Filter directives of the standard-output layer (default WARN).
inline constexpr const char* kStdoutFilterVariable =
    "VELK_CHECK_TIME_STDOUT_LOG";
/// Filter directives of the log-file layer (default TRACE).
inline constexpr const char* kFileFilterVariable = "VELK_CHECK_TIME_LOG";
/// Directory of the log file; set, even empty, it switches the file on.
inline constexpr const char* kLogDirVariable = "VELK_CHECK_TIME_LOG_DIR";
/// Name of the log file inside that directory.
inline constexpr const char* kLogFileVariable = "VELK_CHECK_TIME_LOG_FILE";
inline constexpr std::string_view kDefaultLogFile = "velk_check_time.log";

/// The variable's value; nullopt when it is unset or not valid UTF-8.
std::optional<std::string> env_text(const char* name);

/// False when NO_COLOR holds a non-empty value.
bool colours_wanted();

/// The filter from `variable`'s directives (none when unset). Throws Error
/// (LogFilterParseError) when they do not parse.
Filter filter_from_env(const char* variable, LevelFilter default_level);

/// `file` inside `dir` as paths join: an empty directory leaves `file`
/// relative to the working directory, an absolute `file` stands alone.
std::string join_path(std::string_view dir, std::string_view file);

/// The directory part of `path`: "" for a bare name, "/" for the root.
std::string parent_of(std::string_view path);

/// Opens the log file for appending, creating it (0666 before the umask) and,
/// when that fails, its missing directories (0777 before the umask). When it
/// cannot be opened the process terminates abnormally with the failed step
/// and the system's error.
UniqueFd open_log_file(const std::string& path);

}  // namespace velk::log
