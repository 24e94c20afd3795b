// SPDX-License-Identifier: Apache-2.0
// The panic reporter: a broken invariant or an uncaught exception is logged as
// one ERROR record with the target "panic", then the process terminates
// abnormally.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace velk {

/// Exit status of an abnormal termination: a panic, or a runtime or log file
/// that cannot be set up. Icinga reads any status above 3 as UNKNOWN.
inline constexpr int kAbnormalExitStatus = 101;

/// Reports a broken invariant and terminates abnormally. Before the reporter
/// is installed the report goes to standard error instead of the log.
[[noreturn]] void panic(
    std::string_view message,
    std::source_location location = std::source_location::current());

/// Makes std::terminate (an uncaught exception) a panic, reported on standard
/// error until the reporter is installed.
void report_terminate_as_panic();

/// Routes panics and uncaught exceptions through the logging facility from
/// now on.
void install_panic_reporter();

/// Runs `cleanup` on the panicking thread before the next panic is reported,
/// once; nullptr withdraws it. A panic inside the cleanup is reported, and
/// then the panic it ran for.
void set_panic_cleanup(void (*cleanup)());

/// "thread 'main' panicked at 'message': file:line", the file relative to
/// the source tree.
std::string panic_report(std::string_view message, std::string_view file,
                         unsigned line);

}  // namespace velk
