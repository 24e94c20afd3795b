// SPDX-License-Identifier: Apache-2.0
#include "error/error.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "error/quoted.h"

namespace velk {
namespace {

std::string sntp_text(const SntpFailure& f) {
  return (f.kind == SntpFailure::Kind::Io ? "Input/output error: "
                                          : "Protocol error: ") +
         f.text;
}

std::string dbus_text(const DBusFailure& f) {
  // The form sdbus-c++ gives its errors.
  return "[" + f.name + "] " + f.message;
}

// Texts in the debug forms: control bytes as "\u{1b}".
std::string quote(std::string_view s) {
  return quoted(s, ControlEscape::Unicode);
}

struct MessageOf {
  std::string operator()(const LogFilterParseError& e) const {
    return "error parsing log filter: " + e.cause.message;
  }
  std::string operator()(const DBusError& e) const {
    return "error contacting D-Bus: " + dbus_text(e.cause);
  }
  std::string operator()(const TimestampConversionError& e) const {
    return "error converting time from unix timestamp: " + e.cause.component +
           " was not in range";
  }
  std::string operator()(const SNTPError& e) const {
    return "error on SNTP request: " + sntp_text(e.cause);
  }
  std::string operator()(const NTPConversionError& e) const {
    return "error converting the time received from the NTP server into a "
           "date-time: " +
           e.cause.text;
  }
  std::string operator()(const TimeConversionError&) const {
    return "error converting an unsigned duration into a signed duration: "
           "Source value is out of range for the target type";
  }
  std::string operator()(const UptimeError& e) const {
    return "error reading system boot time or uptime: " +
           io_error_text(e.cause);
  }
  std::string operator()(const RtcOpenError& e) const {
    return "error opening the RTC: " + io_error_text(e.cause);
  }
  std::string operator()(const RtcReadTimeError& e) const {
    return "error reading time from RTC: " + errno_text(e.cause.value);
  }
  std::string operator()(const RtcSetTimeError& e) const {
    return "error setting RTC to time: " + errno_text(e.cause.value);
  }
  std::string operator()(const TimeFormatError& e) const {
    return "error formatting time: " + e.cause.text;
  }
  std::string operator()(const ModuleLoadError& e) const {
    return "error loading " + e.cause.soname + ": " + e.cause.reason;
  }
  std::string operator()(const ClockStateError& e) const {
    return "error reading the kernel's clock state: " + io_error_text(e.cause);
  }
};

// The system's description of an error number; strerror itself is not
// thread-safe for numbers it does not know.
std::string os_description(int value) {
  const char* description = strerrordesc_np(value);
  if (description == nullptr) return fmt::format("Unknown error {}", value);
  return description;
}

std::string io_debug(const IoError& e) {
  if (e.os_errno != 0) {
    return fmt::format("Os {{ code: {}, description: {} }}", e.os_errno,
                       quote(os_description(e.os_errno)));
  }
  return fmt::format("Custom {{ message: {} }}", quote(e.message));
}

std::string errno_debug(const Errno& e) {
  return fmt::format("Errno({})", e.value);
}

struct DebugOf {
  std::string operator()(const LogFilterParseError& e) const {
    return "LogFilterParseError(FilterParseError { message: " +
           quote(e.cause.message) + " })";
  }
  std::string operator()(const DBusError& e) const {
    return "DBusError(DBusFailure { name: " + quote(e.cause.name) +
           ", message: " + quote(e.cause.message) + " })";
  }
  std::string operator()(const TimestampConversionError& e) const {
    return "TimestampConversionError(ComponentRange { component: " +
           quote(e.cause.component) + " })";
  }
  std::string operator()(const SNTPError& e) const {
    return std::string("SNTPError(") +
           (e.cause.kind == SntpFailure::Kind::Io ? "Io(" : "Protocol(") +
           quote(e.cause.text) + "))";
  }
  std::string operator()(const NTPConversionError& e) const {
    return "NTPConversionError(" + quote(e.cause.text) + ")";
  }
  std::string operator()(const TimeConversionError&) const {
    return "TimeConversionError(ConversionRange)";
  }
  std::string operator()(const UptimeError& e) const {
    return "UptimeError(" + io_debug(e.cause) + ")";
  }
  std::string operator()(const RtcOpenError& e) const {
    return "RtcOpenError(" + io_debug(e.cause) + ")";
  }
  std::string operator()(const RtcReadTimeError& e) const {
    return "RtcReadTimeError(" + errno_debug(e.cause) + ")";
  }
  std::string operator()(const RtcSetTimeError& e) const {
    return "RtcSetTimeError(" + errno_debug(e.cause) + ")";
  }
  std::string operator()(const TimeFormatError& e) const {
    return "TimeFormatError(" + quote(e.cause.text) + ")";
  }
  std::string operator()(const ModuleLoadError& e) const {
    return "ModuleLoadError(ModuleFailure { soname: " + quote(e.cause.soname) +
           ", reason: " + quote(e.cause.reason) + " })";
  }
  std::string operator()(const ClockStateError& e) const {
    return "ClockStateError(" + io_debug(e.cause) + ")";
  }
};

}  // namespace

std::string message(const Error& error) {
  return std::visit(MessageOf{}, error.kind);
}

std::string debug_form(const Error& error) {
  return std::visit(DebugOf{}, error.kind);
}

std::string io_error_text(const IoError& error) {
  if (error.os_errno == 0) return error.message;
  return fmt::format("{} (os error {})", os_description(error.os_errno),
                     error.os_errno);
}

std::string errno_text(int value) {
  const char* name = strerrorname_np(value);
  const char* description = strerrordesc_np(value);
  if (name == nullptr || description == nullptr) {
    return "UnknownErrno: Unknown errno";
  }
  return fmt::format("{}: {}", name, description);
}

IoError last_os_error() { return IoError{errno, {}}; }

}  // namespace velk
