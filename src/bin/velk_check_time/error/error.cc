// SPDX-License-Identifier: Apache-2.0
#include "error/error.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>

#include <fmt/format.h>

#include "error/quoted.h"

namespace velk {
namespace {

// Texts in the debug forms: control bytes as "\u{1b}".
std::string quote(std::string_view s) {
  return quoted(s, ControlEscape::Unicode);
}

// The system's description of an error number; strerror itself is not
// thread-safe for numbers it does not know.
std::string os_description(int value) {
  // Null marks a number glibc does not know; the number then goes into the text, so 9999 gives
  // "Unknown error 9999".
  const char* description = strerrordesc_np(value);
  if (description == nullptr) return fmt::format("Unknown error {}", value);
  return description;
}

// The text of each cause, after its kind's prefix.
std::string cause_text(const FilterParseError& c) { return c.message; }
std::string cause_text(const DBusFailure& c) {
  // The form D-Bus clients commonly print their errors in.
  return "[" + c.name + "] " + c.message;
}
std::string cause_text(const ComponentRange& c) {
  return c.component + " was not in range";
}
std::string cause_text(const SntpFailure& c) { return sntp_text(c); }
std::string cause_text(const NtpConversionFailure& c) { return c.text; }
std::string cause_text(const ConversionRange&) {
  return "Source value is out of range for the target type";
}
std::string cause_text(const IoError& c) { return io_error_text(c); }
std::string cause_text(const Errno& c) { return errno_text(c.value); }
std::string cause_text(const FormatFailure& c) { return c.text; }
// The kind's prefix, "error loading ", has no colon of its own, so the soname completes the
// phrase: "error loading libm.so.6: " and then the reason.
std::string cause_text(const ModuleFailure& c) {
  return c.soname + ": " + c.reason;
}
std::string cause_text(const NtsKeFailure& c) { return c.text; }
std::string cause_text(const NtsCryptoFailure& c) { return c.text; }
std::string cause_text(const TimeDaemonFailure& c) { return c.text; }

// The debug form of each cause, inside its kind's parentheses.
std::string cause_debug(const FilterParseError& c) {
  return "FilterParseError { message: " + quote(c.message) + " }";
}
std::string cause_debug(const DBusFailure& c) {
  return "DBusFailure { name: " + quote(c.name) +
         ", message: " + quote(c.message) + " }";
}
std::string cause_debug(const ComponentRange& c) {
  return "ComponentRange { component: " + quote(c.component) + " }";
}
std::string cause_debug(const SntpFailure& c) {
  // Each name carries its opening parenthesis; the return below adds the closing one.
  const char* kind = c.kind == SntpFailure::Kind::Io         ? "Io("
                     : c.kind == SntpFailure::Kind::Protocol ? "Protocol("
                                                             : "Addresses(";
  return kind + quote(c.text) + ")";
}
std::string cause_debug(const NtpConversionFailure& c) { return quote(c.text); }
std::string cause_debug(const ConversionRange&) { return "ConversionRange"; }
std::string cause_debug(const IoError& c) {
  // A nonzero number decides the form alone, and `message` is then left out. Doubled braces are
  // fmt's escape for a single one, so error 2 starts "Os { code: 2, description: ".
  if (c.os_errno != 0) {
    return fmt::format("Os {{ code: {}, description: {} }}", c.os_errno,
                       quote(os_description(c.os_errno)));
  }
  return fmt::format("Custom {{ message: {} }}", quote(c.message));
}
std::string cause_debug(const Errno& c) {
  return fmt::format("Errno({})", c.value);
}
std::string cause_debug(const FormatFailure& c) { return quote(c.text); }
std::string cause_debug(const ModuleFailure& c) {
  return "ModuleFailure { soname: " + quote(c.soname) +
         ", reason: " + quote(c.reason) + " }";
}
std::string cause_debug(const NtsKeFailure& c) { return quote(c.text); }
std::string cause_debug(const NtsCryptoFailure& c) { return quote(c.text); }
std::string cause_debug(const TimeDaemonFailure& c) { return quote(c.text); }

// Each table row becomes one array element, in row order. The ErrorKind variant is built from the
// same rows, so a variant's index() picks its own prefix here and its own name in kNames.
#define VELK_ERROR_KIND_PREFIX(kind, cause_type, prefix) prefix,
constexpr std::string_view kPrefixes[] = {
    VELK_ERROR_KINDS(VELK_ERROR_KIND_PREFIX)};
#undef VELK_ERROR_KIND_PREFIX

#define VELK_ERROR_KIND_NAME(kind, cause_type, prefix) #kind,
constexpr std::string_view kNames[] = {VELK_ERROR_KINDS(VELK_ERROR_KIND_NAME)};
#undef VELK_ERROR_KIND_NAME

// Indexing by the variant's index stays in bounds only while both arrays have one entry per
// alternative.
static_assert(std::size(kPrefixes) == std::variant_size_v<ErrorKind>);
static_assert(std::size(kNames) == std::variant_size_v<ErrorKind>);

}  // namespace

// The index picks the prefix and the cause's type picks the cause_text overload, so a new cause
// type needs overloads of both cause_text and cause_debug before this file compiles. An
// RtcReadTimeError holding error number 13 has index 8 and gives "error reading time from RTC:
// EACCES: Permission denied".
std::string message(const Error& error) {
  return std::visit(
      [&](const auto& kind) {
        return std::string(kPrefixes[error.kind.index()]) +
               cause_text(kind.cause);
      },
      error.kind);
}

// The same lookup as in message, with the kind's name in place of its prefix: an RtcReadTimeError
// holding 13 gives "RtcReadTimeError(Errno(13))".
std::string debug_form(const Error& error) {
  return std::visit(
      [&](const auto& kind) {
        return std::string(kNames[error.kind.index()]) + "(" +
               cause_debug(kind.cause) + ")";
      },
      error.kind);
}

std::string sntp_text(const SntpFailure& f) {
  switch (f.kind) {
    case SntpFailure::Kind::Io:
      return "Input/output error: " + f.text;
    case SntpFailure::Kind::Protocol:
      return "Protocol error: " + f.text;
    // The text already holds each address with its own failure, so it goes out below without a
    // further prefix.
    case SntpFailure::Kind::Addresses:
      break;
  }
  return f.text;
}

std::string io_error_text(const IoError& error) {
  // Zero means no system error number, so the message is returned as it stands, even when empty.
  // With any other number the message is ignored.
  if (error.os_errno == 0) return error.message;
  return fmt::format("{} (os error {})", os_description(error.os_errno),
                     error.os_errno);
}

std::string errno_text(int value) {
  const char* name = strerrorname_np(value);
  const char* description = strerrordesc_np(value);
  // Unlike os_description, the fallback leaves the number out, so all unknown numbers read the
  // same; the debug form still shows it.
  if (name == nullptr || description == nullptr) {
    return "UnknownErrno: Unknown errno";
  }
  return fmt::format("{}: {}", name, description);
}

// Call it straight after the failed call, as read_clock_state does, because any library call in
// between may overwrite errno. The message stays empty since io_error_text derives the text from
// the number.
IoError last_os_error() { return IoError{errno, {}}; }

}  // namespace velk
