// SPDX-License-Identifier: Apache-2.0
#include "error/error.h"

#include <cerrno>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

namespace velk {
namespace {

// Pins down Error on two levels. The static assertions fix while compiling how it may be copied,
// moved and built from its causes; the tests then compare its texts at run time. The main test
// walks a table whose rows each build one Error and state the variant index, message and debug
// form it must have. The rows cover the indexes 0 to 15, so reordering the alternatives of `kind`
// fails here. The other tests take up escaping, throwing and moving, and the errno and I/O texts
// that several kinds embed.
static_assert(!std::is_copy_constructible_v<Error>);
// With copying ruled out, a move is the one way to hand an existing Error on. It must not throw,
// or passing on a failure could itself fail and lose the first one.
static_assert(std::is_nothrow_move_constructible_v<Error>);
// The shared causes name their kind; the others convert on their own.
static_assert(!std::is_convertible_v<IoError, Error>);
// Errno is the cause of both the RTC read and the RTC set error, and IoError that of the uptime,
// RTC open and clock state errors. A bare cause would not say which of them is meant.
static_assert(!std::is_convertible_v<Errno, Error>);
// is_convertible asks for an implicit conversion, so marking one of these constructors explicit
// fails here, although the table's `Error(...)` calls would still compile.
static_assert(std::is_convertible_v<ComponentRange, Error>);
static_assert(std::is_convertible_v<ConversionRange, Error>);
static_assert(std::is_convertible_v<FilterParseError, Error>);
static_assert(std::is_convertible_v<ModuleFailure, Error>);
static_assert(std::is_convertible_v<NtsKeFailure, Error>);
static_assert(std::is_convertible_v<NtsCryptoFailure, Error>);
static_assert(std::is_convertible_v<TimeDaemonFailure, Error>);

struct FormCase {
  // Shown only in the trace of a failing row.
  const char* name;
  // A plain function pointer, which the captureless lambdas convert to. The move-only Error is
  // built when the row runs, so the table itself holds none.
  Error (*make)();
  // Zero-based position in the variant `kind`. Rows may share it, as both timestamp rows do with
  // 2.
  size_t kind_index;
  std::string message;
  std::string debug;
};

// A new kind needs a row here; nothing in the loop notices one that is absent.
const FormCase kForms[] = {
    {"log filter",
     [] { return Error(FilterParseError{"invalid filter directive"}); }, 0,
     "error parsing log filter: invalid filter directive",
     "LogFilterParseError(FilterParseError { message: \"invalid filter "
     "directive\" })"},
    {"dbus",
     [] {
       // The message puts the D-Bus error name in brackets before the text; the debug form shows
       // both as named fields.
       return Error(DBusFailure{"org.freedesktop.DBus.Error.ServiceUnknown",
                                "The name is not activatable"});
     },
     1,
     "error contacting D-Bus: [org.freedesktop.DBus.Error.ServiceUnknown] The "
     "name is not activatable",
     "DBusError(DBusFailure { name: "
     "\"org.freedesktop.DBus.Error.ServiceUnknown\", message: \"The name is "
     "not activatable\" })"},
    {"timestamp month", [] { return Error(ComponentRange{"month"}); }, 2,
     "error converting time from unix timestamp: month was not in range",
     "TimestampConversionError(ComponentRange { component: \"month\" })"},
    {"timestamp", [] { return Error(ComponentRange{"timestamp"}); }, 2,
     "error converting time from unix timestamp: timestamp was not in range",
     "TimestampConversionError(ComponentRange { component: \"timestamp\" })"},
    {"sntp io",
     [] {
       // The failure's own kind adds a second prefix to the message: "Input/output error: " for
       // Io, "Protocol error: " for Protocol.
       return Error(SntpFailure{SntpFailure::Kind::Io, "timed out"});
     },
     3, "error on SNTP request: Input/output error: timed out",
     "SNTPError(Io(\"timed out\"))"},
    {"sntp protocol",
     [] {
       return Error(
           SntpFailure{SntpFailure::Kind::Protocol, "Kiss-o'-Death: RATE"});
     },
     3, "error on SNTP request: Protocol error: Kiss-o'-Death: RATE",
     "SNTPError(Protocol(\"Kiss-o'-Death: RATE\"))"},
    {"sntp every address",
     [] {
       // Addresses gets no second prefix: its text follows "error on SNTP request: " directly, and
       // only the debug form names the kind.
       return Error(SntpFailure{SntpFailure::Kind::Addresses,
                                "none of 2 addresses answered: a; b"});
     },
     3, "error on SNTP request: none of 2 addresses answered: a; b",
     "SNTPError(Addresses(\"none of 2 addresses answered: a; b\"))"},
    {"ntp conversion",
     [] { return Error(NtpConversionFailure{"era out of range"}); }, 4,
     "error converting the time received from the NTP server into a "
     "date-time: era out of range",
     "NTPConversionError(\"era out of range\")"},
    {"time conversion", [] { return Error(ConversionRange{}); }, 5,
     "error converting an unsigned duration into a signed duration: Source "
     "value is out of range for the target type",
     "TimeConversionError(ConversionRange)"},
    {"uptime",
     [] {
       // An IoError with an errno and an empty text takes its wording from the system: ENOENT
       // gives the description, then the number 2.
       return Error(UptimeError{IoError{ENOENT, {}}});
     },
     6,
     "error reading system boot time or uptime: No such file or directory (os "
     "error 2)",
     "UptimeError(Os { code: 2, description: \"No such file or directory\" "
     "})"},
    {"uptime custom",
     [] {
       // With errno 0 the IoError's own text is used instead. No "(os error ...)" follows, and the
       // debug form changes from Os to Custom.
       return Error(UptimeError{IoError{0, "no btime line"}});
     },
     6, "error reading system boot time or uptime: no btime line",
     "UptimeError(Custom { message: \"no btime line\" })"},
    {"rtc open",
     [] {
       return Error(RtcOpenError{IoError{ENOENT, {}}});
     },
     7, "error opening the RTC: No such file or directory (os error 2)",
     "RtcOpenError(Os { code: 2, description: \"No such file or directory\" "
     "})"},
    {"rtc open denied",
     [] {
       return Error(RtcOpenError{IoError{EACCES, {}}});
     },
     7, "error opening the RTC: Permission denied (os error 13)",
     "RtcOpenError(Os { code: 13, description: \"Permission denied\" })"},
    {"rtc read", [] { return Error(RtcReadTimeError{Errno{EINVAL}}); }, 8,
     "error reading time from RTC: EINVAL: Invalid argument",
     "RtcReadTimeError(Errno(22))"},
    {"rtc set", [] { return Error(RtcSetTimeError{Errno{EACCES}}); }, 9,
     "error setting RTC to time: EACCES: Permission denied",
     "RtcSetTimeError(Errno(13))"},
    {"rtc set unknown", [] { return Error(RtcSetTimeError{Errno{4095}}); }, 9,
     "error setting RTC to time: UnknownErrno: Unknown errno",
     "RtcSetTimeError(Errno(4095))"},
    {"format",
     [] { return Error(FormatFailure{"year out of range for the format"}); },
     10, "error formatting time: year out of range for the format",
     "TimeFormatError(\"year out of range for the format\")"},
    {"module",
     [] {
       // The reason begins with the library's name, as the loader's texts do, so the message
       // carries that name twice.
       return Error(ModuleFailure{"libsystemd.so.0",
                                  "libsystemd.so.0: cannot open shared object "
                                  "file: No such file or directory"});
     },
     11,
     "error loading libsystemd.so.0: libsystemd.so.0: cannot open shared "
     "object file: No such file or directory",
     "ModuleLoadError(ModuleFailure { soname: \"libsystemd.so.0\", reason: "
     "\"libsystemd.so.0: cannot open shared object file: No such file or "
     "directory\" })"},
    {"clock state",
     [] {
       return Error(ClockStateError{IoError{EPERM, {}}});
     },
     12,
     "error reading the kernel's clock state: Operation not permitted (os "
     "error 1)",
     "ClockStateError(Os { code: 1, description: \"Operation not "
     "permitted\" })"},
    {"nts key exchange",
     [] { return Error(NtsKeFailure{"no New Cookie record"}); }, 13,
     "error on NTS key exchange: no New Cookie record",
     "NTSKeyExchangeError(\"no New Cookie record\")"},
    {"nts cryptography",
     [] {
       return Error(
           NtsCryptoFailure{"random bytes: Failed to acquire random data."});
     },
     14,
     "error in NTS cryptography: random bytes: Failed to acquire random data.",
     "NTSCryptoError(\"random bytes: Failed to acquire random data.\")"},
    {"time daemon",
     [] { return Error(TimeDaemonFailure{"chronyd at 127.0.0.1:323: no reply"}); },
     15, "error asking the time daemon: chronyd at 127.0.0.1:323: no reply",
     "TimeDaemonError(\"chronyd at 127.0.0.1:323: no reply\")"},
};

TEST(Error, MessageAndDebugFormPerKind) {
  for (const auto& c : kForms) {
    SCOPED_TRACE(c.name);
    const Error e = c.make();
    // The index is checked apart from the texts, so a wrong kind shows up even where the wording
    // happens to match.
    EXPECT_EQ(e.kind.index(), c.kind_index);
    EXPECT_EQ(message(e), c.message);
    EXPECT_EQ(debug_form(e), c.debug);
  }
}

TEST(Error, DebugFormEscapesTheCauseText) {
  // Holds quotes, a backslash, a line feed, a tab and the byte 0x01. That byte stands last because
  // a hex escape in a literal swallows every hex digit after it.
  const Error e(FilterParseError{"bad \"x\\y\"\n\tz\x01"});
  EXPECT_EQ(debug_form(e),
            "LogFilterParseError(FilterParseError { message: \"bad "
            "\\\"x\\\\y\\\"\\n\\tz\\u{1}\" })");
  // Only the debug form escapes; the message passes the cause text through byte for byte.
  EXPECT_EQ(message(e), "error parsing log filter: bad \"x\\y\"\n\tz\x01");
}

// The handler has to catch by reference, since catching by value would need the deleted copy.
TEST(Error, TravelsAsAThrownValue) {
  try {
    throw Error(RtcOpenError{IoError{ENOENT, {}}});
  } catch (const Error& e) {
    // ASSERT leaves the test here on a mismatch; the std::get below would otherwise throw
    // std::bad_variant_access.
    ASSERT_TRUE(std::holds_alternative<RtcOpenError>(e.kind));
    EXPECT_EQ(std::get<RtcOpenError>(e.kind).cause.os_errno, ENOENT);
    EXPECT_EQ(message(e),
              "error opening the RTC: No such file or directory (os error 2)");
  }
  // Only the target is read after the move; nothing relies on what the source still holds.
  Error moved = Error(ComponentRange{"day"});
  Error target = std::move(moved);
  EXPECT_EQ(message(target),
            "error converting time from unix timestamp: day was not in range");
}

struct ErrnoCase {
  int value;
  std::string text;
};

// Known values give the symbolic name and a description. Numbers without a name, including
// negative ones, share one fixed text that omits the number.
TEST(Error, ErrnoTexts) {
  const ErrnoCase cases[] = {
      {EPERM, "EPERM: Operation not permitted"},
      {ENOENT, "ENOENT: No such file or directory"},
      {EACCES, "EACCES: Permission denied"},
      {EBUSY, "EBUSY: Device or resource busy"},
      {EINVAL, "EINVAL: Invalid argument"},
      {ENODEV, "ENODEV: No such device"},
      {ENOTTY, "ENOTTY: Inappropriate ioctl for device"},
      {EIO, "EIO: Input/output error"},
      {4095, "UnknownErrno: Unknown errno"},
      {100000, "UnknownErrno: Unknown errno"},
      {-1, "UnknownErrno: Unknown errno"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errno_text(c.value), c.text) << c.value;
  }
}

TEST(Error, IoErrorTexts) {
  EXPECT_EQ(io_error_text(IoError{ENOENT, {}}),
            "No such file or directory (os error 2)");
  EXPECT_EQ(io_error_text(IoError{EACCES, {}}),
            "Permission denied (os error 13)");
  // Unlike errno_text, this form keeps an unknown number, and even shows it twice.
  EXPECT_EQ(io_error_text(IoError{4095, {}}),
            "Unknown error 4095 (os error 4095)");
  EXPECT_EQ(io_error_text(IoError{0, "failed to fill whole buffer"}),
            "failed to fill whole buffer");
}

TEST(Error, LastOsErrorTakesErrno) {
  // Set directly before the call, because any library call in between may overwrite errno.
  errno = ENOENT;
  const IoError e = last_os_error();
  EXPECT_EQ(e.os_errno, ENOENT);
  EXPECT_EQ(io_error_text(e), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velk
