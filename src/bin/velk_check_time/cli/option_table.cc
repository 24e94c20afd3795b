// SPDX-License-Identifier: Apache-2.0
#include "cli/option_table.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "cli/args.h"
#include "log/text.h"

namespace velk {
namespace {

// Turns the text of a command line's options into the typed record of one subcommand, or into a
// usage error. Constant tables tie each option name to the RawValues field that holds its text,
// its help and its default, and each subcommand to the function that builds its record. A reader
// finds rows with find_declared, find_option and find_flag and fills RawValues; the row's build
// function then runs the fields through one Converter. finished() comes last: it passes a build
// error on, refuses combinations that no single value shows to be wrong, and wraps the record as
// Options.
constexpr const char* kVersion = VELK_VERSION;  // the project's, from the build
// Shared by --date-time and --start-time, which go through the same parser, so their messages show
// the same form.
constexpr const char* kDateTimeValueName = "YYYY-MM-DD HH:MM:SS +00:00:00";

// Every option that takes a value. The flags --merge-by-offset, --perfdata
// and --every-address take none.
constexpr OptionName kWarning{"warning-threshold", "WARNING_THRESHOLD"};
// Names are stored without the leading dashes, because find_option compares them with the text
// after "--"; OptionName::text() puts the dashes back, as in '--critical-threshold
// <CRITICAL_THRESHOLD>'. The rows below keep pointers to these constants, and several subcommands
// share one, so a renamed option changes in each of them.
constexpr OptionName kCritical{"critical-threshold", "CRITICAL_THRESHOLD"};
constexpr OptionName kNtpServer{"ntp-server", "NTP_SERVER"};
constexpr OptionName kSamples{"samples", "SAMPLES"};
constexpr OptionName kMaxRootDistance{"max-root-distance", "DURATION"};
constexpr OptionName kStratumWarning{"stratum-warning", "STRATUM"};
constexpr OptionName kStratumCritical{"stratum-critical", "STRATUM"};
constexpr OptionName kNtsCaFile{"nts-ca-file", "FILE"};
constexpr OptionName kNtsCertificateWarning{"nts-certificate-warning",
                                            "DURATION"};
constexpr OptionName kRtcDevice{"rtc-device", "RTC_DEVICE"};
constexpr OptionName kDateTime{"date-time", kDateTimeValueName};
constexpr OptionName kStartTime{"start-time", kDateTimeValueName};
constexpr OptionName kInterval{"check-interval-duration",
                               "CHECK_INTERVAL_DURATION"};
constexpr OptionName kResolutionNoJump{"resolution-no-jump",
                                       "RESOLUTION_NO_JUMP"};
constexpr OptionName kResolutionJump{"resolution-jump", "RESOLUTION_JUMP"};
constexpr OptionName kCheckBucket{"check-bucket-size", "CHECK_BUCKET_SIZE"};
constexpr OptionName kResultBucket{"result-bucket-size", "RESULT_BUCKET_SIZE"};
constexpr OptionName kLabels{"result-bucket-labels", "RESULT_BUCKET_LABELS"};
constexpr OptionName kOrder{"output-order", "OUTPUT_ORDER"};
constexpr OptionName kDaemon{"daemon", "DAEMON"};
constexpr OptionName kChronyAddress{"chrony-address", "HOST:PORT"};
constexpr OptionName kSourcesWarning{"sources-warning", "N"};
constexpr OptionName kSourcesCritical{"sources-critical", "N"};
constexpr OptionName kMaxAge{"max-age", "DURATION"};

// ---- How each subcommand's record is built ---------------------------------

/// Option values are collected as text, then go through the value parsers
/// here, in the order they are asked for; defaults are text too and take the
/// same way. The first value that does not parse is the usage error, and the
/// values after it are not looked at.
struct Converter {
  // Empty until a value is refused. Each method tests it before setting it, so the first error
  // stays, and result() returns it in place of the record.
  std::optional<Exit> error;

  // Every value but a path must be valid UTF-8; the value parsers never see
  // one that is not.
  std::string text(const std::string& value, const OptionName& option) {
    // With an error already set the check is skipped, so a later bad value cannot replace the
    // first message.
    if (!error && !log::valid_utf8(value)) {
      error = usage_error(fmt::format(
          "Invalid UTF-8 was detected in the value for {}", option.text()));
    }
    // The value comes back even when it was refused; parsed() tests the error before using it, and
    // result() drops a record that was built from it.
    return value;
  }

  // An empty path names no file, an empty address no address: it counts as
  // a missing value.
  std::string path(const std::string& value, const OptionName& option) {
    // This catches "--rtc-device=", where the reader passes on an empty text. The bytes are not
    // checked for UTF-8, since a file name may hold others; a caller that needs the check wraps
    // this call in text(), as the chrony address does.
    if (!error && value.empty()) error = missing_value(option);
    return value;
  }

  std::string rtc_device(const std::string& value) {
    return path(value, kRtcDevice);
  }

  // The path of nearly every typed value: check the UTF-8, stop if this or an earlier value
  // failed, then call the parser. T has to be default constructible, because a failure returns an
  // empty T that only fills the record until result() discards it.
  template <typename T>
  T parsed(std::variant<T, ValueError> (*parser)(std::string_view),
           const std::string& value, const OptionName& option) {
    std::string checked = text(value, option);
    // Covers both a failure in text() just above and one left by an earlier option, so the parser
    // runs only while no value has been refused.
    if (error) return T{};
    std::variant<T, ValueError> result = parser(checked);
    if (auto* rejected = std::get_if<ValueError>(&result)) {
      // The message joins the typed text, the option and the parser's reason: "abc" for --samples
      // begins "Invalid value 'abc' for '--samples <SAMPLES>': ". Quoting the value here is
      // possible because text() has already found it to be valid UTF-8.
      error = usage_error(fmt::format("Invalid value '{}' for {}: {}", value,
                                      option.text(), rejected->message));
      return T{};
    }
    return std::get<T>(std::move(result));
  }

  UnsignedDuration duration(const std::string& value, const OptionName& o) {
    return parsed(parse_human_duration, value, o);
  }

  // A duration that a signed one holds too, as the check compares it with
  // signed times; the parser gives the largest unsigned one for any longer.
  UnsignedDuration signed_duration(const std::string& value,
                                   const OptionName& o) {
    // If this fails, d is an empty duration and the error is set, so the range test below adds
    // nothing.
    const UnsignedDuration d = duration(value, o);
    constexpr uint64_t kMaxSeconds = std::numeric_limits<int64_t>::max();
    // The limit itself passes: 9223372036854775807 seconds is accepted and 9223372036854775808 is
    // refused. Only the whole seconds are compared.
    if (!error && d.seconds > kMaxSeconds) {
      error = usage_error(fmt::format(
          "Invalid value '{}' for {}: too long a duration (at most {}s)", value,
          o.text(), kMaxSeconds));
    }
    return d;
  }

  DateTime date_time(const std::string& value, const OptionName& o) {
    return parsed(parse_offset_date_time, value, o);
  }

  // 0 when the option is not given.
  int samples(const std::string& value) {
    // The marker has to be caught before parsing: a NUL byte is valid UTF-8, so text() would let
    // it through to the parser as if it had been typed.
    if (value == kNotGiven) return 0;
    return parsed(parse_sample_count, value, kSamples);
  }

  std::optional<UnsignedDuration> optional_duration(const std::string& value,
                                                    const OptionName& o) {
    // Only the marker counts as absent. An empty text from "--max-age=" differs from it and goes
    // on to the parser as a given value.
    if (value == kNotGiven) return std::nullopt;
    return duration(value, o);
  }

  std::optional<int> stratum(const std::string& value, const OptionName& o) {
    if (value == kNotGiven) return std::nullopt;
    return parsed(parse_stratum, value, o);
  }

  template <typename Record>
  Built result(Record record) {
    if (error) return std::move(*error);
    return Command{std::move(record)};
  }
};

// rtc-drift and sync-status: the two thresholds and the flag.
template <typename Check>
Built thresholds_record(const RawValues& raw) {
  // The braces below matter: a braced list is evaluated from left to right, so with both
  // thresholds wrong the warning one is reported. The arguments of a call in parentheses would
  // have no such order.
  Converter c;
  Check record{c.duration(raw.warning, kWarning),
               c.duration(raw.critical, kCritical), raw.perfdata};
  return c.result(std::move(record));
}

// The order of the conversions decides which error is shown. With a bad warning threshold and a
// bad sample count, the threshold is reported, as it is converted first. Flags cannot fail and are
// copied as they are.
Built ntp_drift_record(const RawValues& raw) {
  Converter c;
  NTPDrift record{c.text(raw.ntp_server, kNtpServer),
                  c.duration(raw.warning, kWarning),
                  c.duration(raw.critical, kCritical), raw.perfdata};
  record.nts = raw.nts;
  // A file given with an empty name would be the system's trust store.
  if (raw.nts_ca_file != kNotGiven) {
    record.nts_ca_file = c.path(raw.nts_ca_file, kNtsCaFile);
  }
  // When the option is left out the field keeps its initial value, which finished() relies on to
  // tell whether the option was given without --nts.
  if (raw.nts_certificate_warning != kNotGiven) {
    record.nts_certificate_warning =
        c.signed_duration(raw.nts_certificate_warning, kNtsCertificateWarning);
  }
  record.every_address = raw.every_address;
  record.samples = c.samples(raw.samples);
  record.max_root_distance =
      c.optional_duration(raw.max_root_distance, kMaxRootDistance);
  record.stratum_warning = c.stratum(raw.stratum_warning, kStratumWarning);
  record.stratum_critical = c.stratum(raw.stratum_critical, kStratumCritical);
  return c.result(std::move(record));
}

Built daemon_status_record(const RawValues& raw) {
  Converter c;
  DaemonStatus record;
  // The default "auto" is text like a typed value and passes through the same parser.
  record.daemon = c.parsed(parse_time_daemon, raw.daemon, kDaemon);
  // Left out, the record's address keeps its initial value. Given, it is checked twice, the inner
  // path() first: an empty one is reported as missing, and any other goes on to the UTF-8 check.
  if (raw.chrony_address != kNotGiven) {
    // Empty, it would stand for the default addresses.
    record.chrony_address =
        c.text(c.path(raw.chrony_address, kChronyAddress), kChronyAddress);
  }
  record.warning_threshold = c.duration(raw.warning, kWarning);
  record.critical_threshold = c.duration(raw.critical, kCritical);
  record.sources_warning =
      c.parsed(parse_source_count, raw.sources_warning, kSourcesWarning);
  record.sources_critical =
      c.parsed(parse_source_count, raw.sources_critical, kSourcesCritical);
  record.max_root_distance =
      c.optional_duration(raw.max_root_distance, kMaxRootDistance);
  record.max_age = c.optional_duration(raw.max_age, kMaxAge);
  record.perfdata = raw.perfdata;
  return c.result(std::move(record));
}

// An empty device path is the one error this can give.
Built read_rtc_record(const RawValues& raw) {
  Converter c;
  ReadRTC record{c.rtc_device(raw.rtc_device)};
  return c.result(std::move(record));
}

Built set_rtc_record(const RawValues& raw) {
  Converter c;
  SetRTC record{c.rtc_device(raw.rtc_device),
                c.date_time(raw.date_time, kDateTime)};
  return c.result(std::move(record));
}

Built find_rtc_jumps_record(const RawValues& raw) {
  Converter c;
  // The values are matched to the record by position. Five durations stand in a row, so two of
  // them swapped here would still compile and would feed, say, the check bucket size into the
  // result bucket.
  FindRTCJumps record{
      c.rtc_device(raw.rtc_device),
      c.date_time(raw.start_time, kStartTime),
      c.duration(raw.interval, kInterval),
      c.duration(raw.resolution_no_jump, kResolutionNoJump),
      c.duration(raw.resolution_jump, kResolutionJump),
      c.duration(raw.check_bucket, kCheckBucket),
      c.duration(raw.result_bucket, kResultBucket),
      c.parsed(parse_bucket_labels, raw.labels, kLabels),
      c.parsed(parse_output_order, raw.order, kOrder),
      raw.merge_by_offset,
  };
  return c.result(std::move(record));
}

// ---- The subcommands --------------------------------------------------------

constexpr const char* kRtcHeading = "RTC drift";
constexpr const char* kNtpHeading = "NTP drift";
constexpr const char* kNtsHeading = "NTS";
constexpr const char* kSyncHeading = "Sync status";
constexpr const char* kReadHeading = "Read RTC time";
constexpr const char* kSetHeading = "Set RTC time";
constexpr const char* kJumpsHeading = "Find RTC Jumps";
constexpr const char* kDaemonHeading = "Daemon status";

// Neither row has a default or may be left out, so required() holds for both, and the direct
// reader gives up on a command line that lacks one.
constexpr OptionDecl kRtcDriftOptions[] = {
    {&kWarning, &RawValues::warning, "threshold for RTC drift for WARNING",
     kRtcHeading},
    {&kCritical, &RawValues::critical, "threshold for RTC drift FOR CRITICAL",
     kRtcHeading},
};

// The checks' flag, last under their heading.
constexpr const char* kPerfdataHelp =
    "append performance data to the status line";
constexpr FlagDecl kRtcDriftFlags[] = {
    {"perfdata", &RawValues::perfdata, kPerfdataHelp, kRtcHeading}};

// The first three rows are required. The others end in "nullptr, true": no default, and may be
// left out. The RawValues field of such a row must start as kNotGiven, because ntp_drift_record
// and the converter compare with it; a field that started empty would be parsed as if the user had
// typed an empty value.
constexpr OptionDecl kNtpDriftOptions[] = {
    {&kNtpServer, &RawValues::ntp_server, "the NTP server to query",
     kNtpHeading},
    {&kWarning, &RawValues::warning, "threshold for NTP drift for WARNING",
     kNtpHeading},
    {&kCritical, &RawValues::critical, "threshold for NTP drift FOR CRITICAL",
     kNtpHeading},
    {&kSamples, &RawValues::samples,
     "exchanges with each address, 1 to 8 (default 1)", kNtpHeading, nullptr,
     true},
    {&kMaxRootDistance, &RawValues::max_root_distance,
     "refuse a server whose root distance is larger", kNtpHeading, nullptr,
     true},
    {&kStratumWarning, &RawValues::stratum_warning,
     "WARNING when the server's stratum is above this", kNtpHeading, nullptr,
     true},
    {&kStratumCritical, &RawValues::stratum_critical,
     "CRITICAL when the server's stratum is above this", kNtpHeading, nullptr,
     true},
    {&kNtsCaFile, &RawValues::nts_ca_file,
     "trust the CA certificates in this PEM file, not the system's",
     kNtsHeading, nullptr, true},
    {&kNtsCertificateWarning, &RawValues::nts_certificate_warning,
     "WARNING when the server's certificate ends within this time", kNtsHeading,
     nullptr, true},
};

// A flag's field is a bool that starts false. Flags are looked up by the whole text after "--", so
// "--nts=1" matches no flag, and no option either, and the direct reader leaves it to CLI11.
constexpr FlagDecl kNtpDriftFlags[] = {
    {"perfdata", &RawValues::perfdata, kPerfdataHelp, kNtpHeading},
    {"every-address", &RawValues::every_address,
     "query every address of the name; show the median", kNtpHeading},
    {"nts", &RawValues::nts,
     "authenticate with NTS; the server is the key exchange server, port "
     "4460 unless given",
     kNtsHeading}};

constexpr OptionDecl kSyncStatusOptions[] = {
    {&kWarning, &RawValues::warning,
     "threshold for the maximum error for WARNING", kSyncHeading},
    {&kCritical, &RawValues::critical,
     "threshold for the maximum error for CRITICAL", kSyncHeading},
};

constexpr FlagDecl kSyncStatusFlags[] = {
    {"perfdata", &RawValues::perfdata, kPerfdataHelp, kSyncHeading}};

// All three kinds of row occur here: required (the thresholds), defaulted (the daemon and the two
// source counts) and left out (the address, the root distance and the age). A defaulted row needs
// no kNotGiven, as its field is filled before the arguments are read.
constexpr OptionDecl kDaemonStatusOptions[] = {
    {&kDaemon, &RawValues::daemon,
     "the daemon to ask: auto (chronyd if its command port answers, else "
     "systemd-timesyncd), chronyd or timesyncd",
     kDaemonHeading, "auto"},
    {&kChronyAddress, &RawValues::chrony_address,
     "chronyd's command port (default 127.0.0.1:323, then [::1]:323)",
     kDaemonHeading, nullptr, true},
    {&kWarning, &RawValues::warning,
     "threshold for the daemon's offset of the system clock for WARNING",
     kDaemonHeading},
    {&kCritical, &RawValues::critical,
     "threshold for the daemon's offset of the system clock for CRITICAL",
     kDaemonHeading},
    {&kSourcesWarning, &RawValues::sources_warning,
     "WARNING with fewer usable sources", kDaemonHeading, "1"},
    {&kSourcesCritical, &RawValues::sources_critical,
     "CRITICAL with fewer usable sources", kDaemonHeading, "1"},
    {&kMaxRootDistance, &RawValues::max_root_distance,
     "CRITICAL when the selected source's root distance is greater",
     kDaemonHeading, nullptr, true},
    {&kMaxAge, &RawValues::max_age,
     "CRITICAL when the daemon's last update is older", kDaemonHeading,
     nullptr, true},
};

constexpr FlagDecl kDaemonStatusFlags[] = {
    {"perfdata", &RawValues::perfdata, kPerfdataHelp, kDaemonHeading}};

// One row for the three subcommands that take a device, so a change to its text or heading shows
// in the help of each.
constexpr OptionDecl kDeviceOption = {&kRtcDevice, &RawValues::rtc_device,
                                      "the RTC device to use", kReadHeading};

constexpr OptionDecl kReadRtcOptions[] = {kDeviceOption};

constexpr OptionDecl kSetRtcOptions[] = {
    kDeviceOption,
    {&kDateTime, &RawValues::date_time, "set the RTC to this time",
     kSetHeading},
};

// The first five rows are required and the last four have defaults. A default must be text that
// its parser accepts, such as "1s" for a duration; otherwise every run that leaves the option out
// would end in a usage error.
constexpr OptionDecl kFindRtcJumpsOptions[] = {
    kDeviceOption,
    {&kStartTime, &RawValues::start_time,
     "start time for the time interval to check", kJumpsHeading},
    {&kInterval, &RawValues::interval, "duration of the interval to check",
     kJumpsHeading},
    {&kResolutionNoJump, &RawValues::resolution_no_jump,
     "stop when the samples are at least this close together when both "
     "samples agree on an offset",
     kJumpsHeading},
    {&kResolutionJump, &RawValues::resolution_jump,
     "stop when the samples are at least this close together when both "
     "samples disagree on an offset",
     kJumpsHeading},
    {&kCheckBucket, &RawValues::check_bucket,
     "round the check time down to the lowest value in buckets of this size",
     kJumpsHeading, "1s"},
    {&kResultBucket, &RawValues::result_bucket,
     "group the resulting offset in buckets of this size", kJumpsHeading, "1s"},
    {&kLabels, &RawValues::labels, "how to label the result buckets",
     kJumpsHeading, "lowest-occurring"},
    {&kOrder, &RawValues::order, "how to sort the results", kJumpsHeading,
     "check-time"},
};

constexpr FlagDecl kFindRtcJumpsFlags[] = {
    {"merge-by-offset", &RawValues::merge_by_offset,
     "merge entries with the same offset", kJumpsHeading}};

/// The subcommands that run something, in the order of the help; "help"
/// follows them.
constexpr SubcommandDecl kSubcommands[] = {
    {"rtc-drift", "check for RTC drift", kRtcDriftOptions, kRtcDriftFlags,
     thresholds_record<RTCDrift>},
    {"ntp-drift", "check for drift between system time and an NTP server",
     kNtpDriftOptions, kNtpDriftFlags, ntp_drift_record},
    {"sync-status", "check that the kernel keeps the system clock synchronised",
     kSyncStatusOptions, kSyncStatusFlags, thresholds_record<SyncStatus>},
    {"read-rtc",
     "read the RTC time directly",
     kReadRtcOptions,
     {},
     read_rtc_record},
    {"set-rtc",
     "set the RTC time directly",
     kSetRtcOptions,
     {},
     set_rtc_record},
    {"find-rtc-jumps",
     "find jumps in the RTC offset by repeatedly setting and immediately "
     "reading the RTC time within a given time interval",
     kFindRtcJumpsOptions, kFindRtcJumpsFlags, find_rtc_jumps_record},
    {"daemon-status",
     "check the host's time daemon (chronyd or systemd-timesyncd) and its "
     "sources",
     kDaemonStatusOptions, kDaemonStatusFlags, daemon_status_record},
};

}  // namespace

// The span views a constant table that lives as long as the program, so callers may keep it and
// pointers into it.
std::span<const SubcommandDecl> declared_subcommands() { return kSubcommands; }

// The match is exact, with no prefixes or other letter case. "help" has no row, so it gives
// nullptr like an unknown name.
const SubcommandDecl* find_declared(std::string_view name) {
  for (const SubcommandDecl& decl : kSubcommands) {
    if (decl.name == name) return &decl;
  }
  return nullptr;
}

// The pointer is into decl.options itself, not to a copy. The direct reader subtracts the start of
// the span from it to get the option's index in its list of options already given, so this must
// keep returning the row in place.
const OptionDecl* find_option(const SubcommandDecl& decl,
                              std::string_view name) {
  for (const OptionDecl& o : decl.options) {
    if (o.option->name == name) return &o;
  }
  return nullptr;
}

const FlagDecl* find_flag(const SubcommandDecl& decl, std::string_view name) {
  for (const FlagDecl& f : decl.flags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Adds the hint about --help and the last newline, so messages are passed without either. The
// status is 2.
Exit usage_error(std::string_view message) {
  return Exit{
      kUsageStatus, "",
      fmt::format("{}\nRun with --help for more information.\n", message)};
}

Exit missing_value(const OptionName& option) {
  return usage_error(fmt::format(
      "A value is required for {} but none was supplied", option.text()));
}

std::string version_text() {
  return fmt::format("{} {}", kProgramName, kVersion);
}

// A build error goes out first, so the checks below see only records whose values all parsed. They
// cover what a single value cannot show: limits on a whole search, and options that need or
// exclude each other. Each returns at once, so the user sees one problem at a time.
ParseResult finished(Built built, JumpsUsageCheck check_jumps) {
  if (auto* error = std::get_if<Exit>(&built)) return std::move(*error);
  // Built holds either an Exit or a Command, and the Exit has been returned above, so this get
  // cannot throw.
  Command& command = std::get<Command>(built);
  // The search would touch the RTC; refuse what it cannot do before that.
  if (auto* jumps = std::get_if<FindRTCJumps>(&command)) {
    // An empty result means that the search can run; otherwise the text becomes the message of the
    // usage error.
    if (std::optional<std::string> problem = check_jumps(*jumps)) {
      return usage_error(*problem);
    }
  }
  // The key exchange names the one server to ask, whatever the name's
  // addresses are.
  if (auto* drift = std::get_if<NTPDrift>(&command)) {
    if (drift->nts && drift->every_address) {
      return usage_error(
          "--every-address cannot be used with --nts: the key exchange names "
          "one server");
    }
    // Without --nts the run would be plain SNTP, not what they ask for.
    if (!drift->nts && !drift->nts_ca_file.empty()) {
      // An empty file name can stand for "not given" here, because ntp_drift_record has already
      // refused an empty one that was typed.
      return usage_error("--nts-ca-file cannot be used without --nts");
    }
    if (!drift->nts && drift->nts_certificate_warning) {
      return usage_error(
          "--nts-certificate-warning cannot be used without --nts");
    }
  }
  // The command is moved out of the by-value parameter, so the jumps and drift pointers into it
  // must not be used after this.
  return Options{std::move(command)};
}

}  // namespace velk
