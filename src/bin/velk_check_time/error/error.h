// SPDX-License-Identifier: Apache-2.0
// The one error type of the program. A failure becomes an Error where it
// happens, is thrown, and is caught only by the run driver, which reports it as
// an UNKNOWN result.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "posix/error_number.h"

namespace velk {

// ---- Causes -----------------------------------------------------------------

/// A log filter directive string that does not parse; `message` says why.
struct FilterParseError {
  std::string message;
};

/// A D-Bus call that failed, with the error name and message the bus gave.
struct DBusFailure {
  std::string name;
  std::string message;
};

/// A date-time component ("month", "timestamp", ...) outside its range.
struct ComponentRange {
  std::string component;
};

/// A failed SNTP exchange: an I/O failure or a refused reply.
struct SntpFailure {
  enum class Kind { Io, Protocol };
  Kind kind;
  std::string text;
};

/// The NTP time could not be turned into a date-time.
struct NtpConversionFailure {
  std::string text;
};

/// An unsigned duration too large for a signed one.
struct ConversionRange {};

/// An operating-system I/O error: an error number, or a message of its own
/// when `os_errno` is 0.
struct IoError {
  int os_errno = 0;
  std::string message;
};

// Errno, the error number an RTC ioctl reported, comes from posix/ and is the
// one the RTC device module returns.

/// A date-time that could not be formatted.
struct FormatFailure {
  std::string text;
};

/// A shared library that could not be loaded, or lacks a symbol: its soname
/// and the loader's reason.
struct ModuleFailure {
  std::string soname;
  std::string reason;
};

// ---- Kinds ------------------------------------------------------------------

struct LogFilterParseError {
  FilterParseError cause;
};
struct DBusError {
  DBusFailure cause;
};
struct TimestampConversionError {
  ComponentRange cause;
};
struct SNTPError {
  SntpFailure cause;
};
struct NTPConversionError {
  NtpConversionFailure cause;
};
struct TimeConversionError {
  ConversionRange cause;
};
struct UptimeError {
  IoError cause;
};
struct RtcOpenError {
  IoError cause;
};
struct RtcReadTimeError {
  Errno cause;
};
struct RtcSetTimeError {
  Errno cause;
};
struct TimeFormatError {
  FormatFailure cause;
};
struct ModuleLoadError {
  ModuleFailure cause;
};
struct ClockStateError {
  IoError cause;
};

using ErrorKind =
    std::variant<LogFilterParseError, DBusError, TimestampConversionError,
                 SNTPError, NTPConversionError, TimeConversionError,
                 UptimeError, RtcOpenError, RtcReadTimeError, RtcSetTimeError,
                 TimeFormatError, ModuleLoadError, ClockStateError>;

/// Thrown by value; moved, never copied. Causes that belong to one kind alone
/// convert implicitly; IoError and Errno name their kind explicitly.
struct Error {
  ErrorKind kind;

  Error(LogFilterParseError k) : kind(std::move(k)) {}
  Error(DBusError k) : kind(std::move(k)) {}
  Error(TimestampConversionError k) : kind(std::move(k)) {}
  Error(SNTPError k) : kind(std::move(k)) {}
  Error(NTPConversionError k) : kind(std::move(k)) {}
  Error(TimeConversionError k) : kind(std::move(k)) {}
  Error(UptimeError k) : kind(std::move(k)) {}
  Error(RtcOpenError k) : kind(std::move(k)) {}
  Error(RtcReadTimeError k) : kind(std::move(k)) {}
  Error(RtcSetTimeError k) : kind(std::move(k)) {}
  Error(TimeFormatError k) : kind(std::move(k)) {}
  Error(ModuleLoadError k) : kind(std::move(k)) {}
  Error(ClockStateError k) : kind(std::move(k)) {}

  Error(FilterParseError c) : kind(LogFilterParseError{std::move(c)}) {}
  Error(DBusFailure c) : kind(DBusError{std::move(c)}) {}
  Error(ComponentRange c) : kind(TimestampConversionError{std::move(c)}) {}
  Error(SntpFailure c) : kind(SNTPError{std::move(c)}) {}
  Error(NtpConversionFailure c) : kind(NTPConversionError{std::move(c)}) {}
  Error(ConversionRange c) : kind(TimeConversionError{c}) {}
  Error(FormatFailure c) : kind(TimeFormatError{std::move(c)}) {}
  Error(ModuleFailure c) : kind(ModuleLoadError{std::move(c)}) {}

  Error(Error&&) = default;
  Error& operator=(Error&&) = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
};

/// The display form: the kind's prefix followed by the cause's text.
std::string message(const Error& error);

/// The debug form: the kind's name and the cause's debug form in parentheses.
std::string debug_form(const Error& error);

/// "No such file or directory (os error 2)", or the error's own message.
std::string io_error_text(const IoError& error);

/// "EACCES: Permission denied"; "UnknownErrno: Unknown errno" for a number
/// glibc has no name for.
std::string errno_text(int value);

/// The IoError of the calling thread's current errno.
IoError last_os_error();

}  // namespace velk
