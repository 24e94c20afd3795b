// SPDX-License-Identifier: Apache-2.0
// The one error type of the program. A failure becomes an Error where it
// happens, is thrown, and is caught only by the run driver, which reports it as
// an UNKNOWN result.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "dlopen/module_failure.h"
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

/// A failed SNTP exchange: an I/O failure or a refused reply; or, of a query
/// of several addresses, each address with its own failure in `text`.
struct SntpFailure {
  enum class Kind { Io, Protocol, Addresses };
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

// ModuleFailure, a library that could not be loaded or lacks a symbol,
// comes from dlopen/.

/// A failed NTS key exchange: the TLS library's text, the certificate's
/// verification failure, the server's error or a missing record.
struct NtsKeFailure {
  std::string text;
};

/// The TLS library's cryptography failing on the client's side: the AEAD
/// that seals a request, or the random bytes of its identifier and nonce.
struct NtsCryptoFailure {
  std::string text;
};

/// The host's time daemon could not be asked: which daemons were tried and
/// what each answered.
struct TimeDaemonFailure {
  std::string text;
};

// ---- Kinds ------------------------------------------------------------------

// The error kinds, one row each: the kind's name (its debug name too), its
// cause, and the prefix of its message, which the cause's text follows.
// Adding a kind is adding its row; its place in the table is its index.
#define VELK_ERROR_KINDS(KIND)                                              \
  KIND(LogFilterParseError, FilterParseError, "error parsing log filter: ") \
  KIND(DBusError, DBusFailure, "error contacting D-Bus: ")                  \
  KIND(TimestampConversionError, ComponentRange,                            \
       "error converting time from unix timestamp: ")                       \
  KIND(SNTPError, SntpFailure, "error on SNTP request: ")                   \
  KIND(NTPConversionError, NtpConversionFailure,                            \
       "error converting the time received from the NTP server into a "     \
       "date-time: ")                                                       \
  KIND(TimeConversionError, ConversionRange,                                \
       "error converting an unsigned duration into a signed duration: ")    \
  KIND(UptimeError, IoError, "error reading system boot time or uptime: ")  \
  KIND(RtcOpenError, IoError, "error opening the RTC: ")                    \
  KIND(RtcReadTimeError, Errno, "error reading time from RTC: ")            \
  KIND(RtcSetTimeError, Errno, "error setting RTC to time: ")               \
  KIND(TimeFormatError, FormatFailure, "error formatting time: ")           \
  KIND(ModuleLoadError, ModuleFailure, "error loading ")                    \
  KIND(ClockStateError, IoError, "error reading the kernel's clock state: ") \
  KIND(NTSKeyExchangeError, NtsKeFailure, "error on NTS key exchange: ")    \
  KIND(NTSCryptoError, NtsCryptoFailure, "error in NTS cryptography: ")     \
  KIND(TimeDaemonError, TimeDaemonFailure, "error asking the time daemon: ")

/// A kind: its cause, and nothing else.
#define VELK_DECLARE_ERROR_KIND(kind, cause_type, prefix) \
  struct kind {                                           \
    cause_type cause;                                     \
  };
VELK_ERROR_KINDS(VELK_DECLARE_ERROR_KIND)
#undef VELK_DECLARE_ERROR_KIND

/// One of the kinds, in the order of the table (the leading comma that the
/// rows give the list is dropped).
#define VELK_ERROR_KIND_TYPE(kind, cause_type, prefix) , kind
#define VELK_DROP_FIRST(first, ...) __VA_ARGS__
#define VELK_APPLY(macro, ...) macro(__VA_ARGS__)
using ErrorKind = std::variant<VELK_APPLY(
    VELK_DROP_FIRST, VELK_ERROR_KINDS(VELK_ERROR_KIND_TYPE))>;
#undef VELK_APPLY
#undef VELK_DROP_FIRST
#undef VELK_ERROR_KIND_TYPE

namespace detail {

/// The index of `Kind` among the kinds, or -1.
template <typename Kind, typename Variant>
struct IndexOfKind;
template <typename Kind, typename... Kinds>
struct IndexOfKind<Kind, std::variant<Kinds...>> {
  static constexpr int index = [] {
    int found = -1, i = 0;
    ((std::is_same_v<Kinds, Kind> ? found = i : 0, ++i), ...);
    return found;
  }();
};

/// The index of the one kind whose cause is `Cause`, or -1 where no kind or
/// more than one has it.
template <typename Cause, typename Variant>
struct KindOfCause;
template <typename Cause, typename... Kinds>
struct KindOfCause<Cause, std::variant<Kinds...>> {
  static constexpr int index = [] {
    int found = -1, count = 0, i = 0;
    ((std::is_same_v<decltype(Kinds::cause), Cause> ? (found = i, ++count) : 0,
      ++i),
     ...);
    return count == 1 ? found : -1;
  }();
};
}  // namespace detail

/// Thrown by value; moved, never copied. Causes that belong to one kind alone
/// convert implicitly; IoError and Errno name their kind explicitly.
struct Error {
  ErrorKind kind;

  template <typename Kind>
  requires(detail::IndexOfKind<Kind, ErrorKind>::index >= 0) Error(Kind k)
      : kind(std::move(k)) {}

  template <typename Cause,
            int index = detail::KindOfCause<Cause, ErrorKind>::index>
  requires(index >= 0) Error(Cause c)
      : kind(std::in_place_index<index>,
             std::variant_alternative_t<index, ErrorKind>{std::move(c)}) {}

  Error(Error&&) = default;
  Error& operator=(Error&&) = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
};

/// Throws `cause` as an Error, where the failure happens.
template <typename Cause>
[[noreturn]] void fail(Cause cause) {
  throw Error(std::move(cause));
}

/// The value `result` holds, or its failure thrown as an Error.
template <typename T, typename Cause>
T value_or_fail(std::variant<T, Cause> result) {
  if (Cause* cause = std::get_if<Cause>(&result)) fail(std::move(*cause));
  return std::get<T>(std::move(result));
}

/// The display form: the kind's prefix followed by the cause's text.
std::string message(const Error& error);

/// The debug form: the kind's name and the cause's debug form in parentheses.
std::string debug_form(const Error& error);

/// "Input/output error: <text>" or "Protocol error: <text>": a failed
/// exchange as the SNTP error's message shows it after its prefix.
std::string sntp_text(const SntpFailure& failure);

/// "No such file or directory (os error 2)", or the error's own message.
std::string io_error_text(const IoError& error);

/// "EACCES: Permission denied"; "UnknownErrno: Unknown errno" for a number
/// glibc has no name for.
std::string errno_text(int value);

/// The IoError of the calling thread's current errno.
IoError last_os_error();

}  // namespace velk
