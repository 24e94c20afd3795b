// SPDX-License-Identifier: Apache-2.0
#include "cli/command_line.h"

#include <algorithm>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cli/args.h"
#include "cli/cli11.h"
#include "log/text.h"

namespace velk {
namespace {

constexpr const char* kAbout = "Icinga checks related to system time and RTC";
constexpr const char* kName = "velk-check-time";
constexpr const char* kVersion = VELK_VERSION;  // the project's, from the build
constexpr const char* kDateTimeValueName = "YYYY-MM-DD HH:MM:SS +00:00:00";
constexpr int kUsageStatus = 2;

/// An option as the user wrote it: the name with its value name, for messages.
struct OptionName {
  std::string_view name;
  std::string_view value_name;

  std::string text() const {
    return fmt::format("'--{} <{}>'", name, value_name);
  }
};

// Every option that takes a value. The flags --merge-by-offset and --perfdata
// take none.
constexpr OptionName kWarning{"warning-threshold", "WARNING_THRESHOLD"};
constexpr OptionName kCritical{"critical-threshold", "CRITICAL_THRESHOLD"};
constexpr OptionName kNtpServer{"ntp-server", "NTP_SERVER"};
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

// ---- How a command line ends early ------------------------------------------

Exit usage_error(std::string_view message) {
  return Exit{
      kUsageStatus, "",
      fmt::format("{}\nRun with --help for more information.\n", message)};
}

Exit missing_value(const OptionName& option) {
  return usage_error(fmt::format(
      "A value is required for {} but none was supplied", option.text()));
}

Exit not_expected(const std::vector<std::string>& arguments) {
  return usage_error(fmt::format("The following argument{} not expected: {}",
                                 arguments.size() > 1 ? "s were" : " was",
                                 fmt::join(arguments, " ")));
}

Exit unrecognized(std::string_view subcommand) {
  return usage_error(fmt::format("Unrecognized subcommand '{}'", subcommand));
}

// ---- The grammar ------------------------------------------------------------

/// The option values of every subcommand as typed.
struct RawValues {
  std::string warning, critical;
  std::string ntp_server;
  std::string rtc_device;
  std::string date_time;
  std::string start_time, interval, resolution_no_jump, resolution_jump;
  std::string check_bucket, result_bucket, labels, order;
  bool merge_by_offset = false;
  bool perfdata = false;
  std::string help_topic;
};

/// A command's record, or the usage error of its first value that does not
/// parse.
using Built = std::variant<Command, Exit>;
using Build = Built (*)(const RawValues&);

/// Option values are collected as text, then go through the value parsers
/// here, in the order they are asked for; defaults are text too and take the
/// same way. The first value that does not parse is the usage error, and the
/// values after it are not looked at.
struct Converter {
  std::optional<Exit> error;

  // Every value but a path must be valid UTF-8; the value parsers never see
  // one that is not.
  std::string text(const std::string& value, const OptionName& option) {
    if (!error && !log::valid_utf8(value)) {
      error = usage_error(fmt::format(
          "Invalid UTF-8 was detected in the value for {}", option.text()));
    }
    return value;
  }

  // An empty path names no device; it counts as a missing value.
  std::string rtc_device(const std::string& value) {
    if (!error && value.empty()) error = missing_value(kRtcDevice);
    return value;
  }

  template <typename T>
  T parsed(std::variant<T, ValueError> (*parser)(std::string_view),
           const std::string& value, const OptionName& option) {
    std::string checked = text(value, option);
    if (error) return T{};
    std::variant<T, ValueError> result = parser(checked);
    if (auto* rejected = std::get_if<ValueError>(&result)) {
      error = usage_error(fmt::format("Invalid value '{}' for {}: {}", value,
                                      option.text(), rejected->message));
      return T{};
    }
    return std::get<T>(std::move(result));
  }

  UnsignedDuration duration(const std::string& value, const OptionName& o) {
    return parsed(parse_human_duration, value, o);
  }

  DateTime date_time(const std::string& value, const OptionName& o) {
    return parsed(parse_offset_date_time, value, o);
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
  Converter c;
  Check record{c.duration(raw.warning, kWarning),
               c.duration(raw.critical, kCritical), raw.perfdata};
  return c.result(std::move(record));
}

Built ntp_drift_record(const RawValues& raw) {
  Converter c;
  NTPDrift record{c.text(raw.ntp_server, kNtpServer),
                  c.duration(raw.warning, kWarning),
                  c.duration(raw.critical, kCritical), raw.perfdata};
  return c.result(std::move(record));
}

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

/// An option of a subcommand that takes a value: where its text goes, its
/// help and heading, and its default (nullptr for a required option).
struct OptionDecl {
  const OptionName* option;
  std::string RawValues::*value;
  const char* help;
  const char* heading;
  const char* default_text = nullptr;
};

/// A flag of a subcommand: it takes no value and sets its field when given.
struct FlagDecl {
  std::string_view name;
  bool RawValues::*value;
  const char* help;
  const char* heading;
};

/// A subcommand with its options and then its flags in the order of its help,
/// and how its record is built.
struct SubcommandDecl {
  std::string_view name;
  const char* about;
  std::span<const OptionDecl> options;
  std::span<const FlagDecl> flags;
  Build build;
};

constexpr const char* kRtcHeading = "RTC drift";
constexpr const char* kNtpHeading = "NTP drift";
constexpr const char* kSyncHeading = "Sync status";
constexpr const char* kReadHeading = "Read RTC time";
constexpr const char* kSetHeading = "Set RTC time";
constexpr const char* kJumpsHeading = "Find RTC Jumps";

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

constexpr OptionDecl kNtpDriftOptions[] = {
    {&kNtpServer, &RawValues::ntp_server, "the NTP server to query",
     kNtpHeading},
    {&kWarning, &RawValues::warning, "threshold for NTP drift for WARNING",
     kNtpHeading},
    {&kCritical, &RawValues::critical, "threshold for NTP drift FOR CRITICAL",
     kNtpHeading},
};

constexpr FlagDecl kNtpDriftFlags[] = {
    {"perfdata", &RawValues::perfdata, kPerfdataHelp, kNtpHeading}};

constexpr OptionDecl kSyncStatusOptions[] = {
    {&kWarning, &RawValues::warning,
     "threshold for the maximum error for WARNING", kSyncHeading},
    {&kCritical, &RawValues::critical,
     "threshold for the maximum error for CRITICAL", kSyncHeading},
};

constexpr FlagDecl kSyncStatusFlags[] = {
    {"perfdata", &RawValues::perfdata, kPerfdataHelp, kSyncHeading}};

constexpr OptionDecl kDeviceOption = {&kRtcDevice, &RawValues::rtc_device,
                                      "the RTC device to use", kReadHeading};

constexpr OptionDecl kReadRtcOptions[] = {kDeviceOption};

constexpr OptionDecl kSetRtcOptions[] = {
    kDeviceOption,
    {&kDateTime, &RawValues::date_time, "set the RTC to this time",
     kSetHeading},
};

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
};

const SubcommandDecl* find_declared(std::string_view name) {
  for (const SubcommandDecl& decl : kSubcommands) {
    if (decl.name == name) return &decl;
  }
  return nullptr;
}

// The option of `decl` that takes a value and is called `name`.
const OptionDecl* find_option(const SubcommandDecl& decl,
                              std::string_view name) {
  for (const OptionDecl& o : decl.options) {
    if (o.option->name == name) return &o;
  }
  return nullptr;
}

// The flag of `decl` called `name`.
const FlagDecl* find_flag(const SubcommandDecl& decl, std::string_view name) {
  for (const FlagDecl& f : decl.flags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string version_text() { return fmt::format("{} {}", kName, kVersion); }

// ---- A plain command line, read directly ------------------------------------

// Building CLI11's parser costs more than the rest of a check's run, so a
// command line as Icinga writes it is read here: a subcommand, then its
// options, each at most once and every required one given, with values as
// the next argument (one that does not begin with "-") or after "=". CLI11
// would take it the same way. Anything else (help, an unknown or repeated
// option, a missing value) goes to CLI11, which has the words for it.
std::optional<RawValues> plain_values(const SubcommandDecl& decl, int argc,
                                      const char* const* argv) {
  RawValues raw;
  for (const OptionDecl& o : decl.options) {
    if (o.default_text != nullptr) raw.*o.value = o.default_text;
  }
  std::vector<bool> given(decl.options.size());
  for (int i = 2; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (!argument.starts_with("--")) return std::nullopt;
    std::string_view name = argument.substr(2);
    // A flag given twice is CLI11's to refuse.
    if (const FlagDecl* f = find_flag(decl, name); f && !(raw.*f->value)) {
      raw.*f->value = true;
      continue;
    }
    std::optional<std::string_view> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionDecl* o = find_option(decl, name);
    if (o == nullptr || given[o - decl.options.data()]) return std::nullopt;
    given[o - decl.options.data()] = true;
    if (!value) {
      if (i + 1 == argc || argv[i + 1][0] == '-') return std::nullopt;
      value = argv[++i];
    }
    raw.*o->value = *value;
  }
  for (size_t k = 0; k < decl.options.size(); ++k) {
    if (!given[k] && decl.options[k].default_text == nullptr) {
      return std::nullopt;
    }
  }
  return raw;
}

// ---- CLI11's parser of the whole command line -------------------------------

/// A subcommand as declared: CLI11's part and its entry in the table (nullptr
/// for help, which builds no record).
struct Subcommand {
  CLI::App* app = nullptr;
  const SubcommandDecl* decl = nullptr;
};

/// The whole command line: CLI11's parser, the texts it collects, and the
/// subcommands in the order of the help.
struct Grammar {
  CLI::App app{kAbout, kName};
  RawValues raw;
  std::vector<Subcommand> subcommands;
};

/// Adds a long option that takes one value, collected as text.
void add_value(CLI::App& app, RawValues& raw, const OptionDecl& o) {
  std::string& target = raw.*o.value;
  CLI::Option* option =
      app.add_option("--" + std::string(o.option->name), target, o.help)
          ->type_name(std::string(o.option->value_name))
          ->group(o.heading)
          ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
          ->allow_extra_args(false);
  if (o.default_text == nullptr) {
    option->required();
  } else {
    target = o.default_text;
    option->default_str(o.default_text);
  }
}

Subcommand declare_subcommand(CLI::App& app, RawValues& raw,
                              const SubcommandDecl& decl) {
  Subcommand sub{app.add_subcommand(std::string(decl.name), decl.about), &decl};
  for (const OptionDecl& o : decl.options) add_value(*sub.app, raw, o);
  for (const FlagDecl& f : decl.flags) {
    sub.app->add_flag("--" + std::string(f.name), raw.*f.value, f.help)
        ->group(f.heading)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }
  return sub;
}

Subcommand declare_help(CLI::App& app, RawValues& raw) {
  Subcommand sub{
      app.add_subcommand(
          "help", "Print this message or the help of the given subcommand"),
      nullptr};
  sub.app->add_option("subcommand", raw.help_topic,
                      "the subcommand to describe");
  return sub;
}

void declare(Grammar& g) {
  g.app.set_version_flag("--version", version_text(), "Print version");
  g.app.require_subcommand(1, 1);
  for (const SubcommandDecl& decl : kSubcommands) {
    g.subcommands.push_back(declare_subcommand(g.app, g.raw, decl));
  }
  g.subcommands.push_back(declare_help(g.app, g.raw));
}

const Subcommand* find_subcommand(const Grammar& g, std::string_view name) {
  for (const Subcommand& sub : g.subcommands) {
    if (sub.app->get_name() == name) return &sub;
  }
  return nullptr;
}

// ---- Parsing, step by step --------------------------------------------------

// Without this the parser would only say that a subcommand is required.
std::optional<Exit> check_first_argument(const Grammar& g, int argc,
                                         const char* const* argv) {
  if (argc <= 1) return Exit{kUsageStatus, "", g.app.help()};
  std::string_view first = argv[1];
  if (!first.starts_with('-') && find_subcommand(g, first) == nullptr) {
    return unrecognized(first);
  }
  if (first.starts_with('-') && first != "-h" && first != "--help" &&
      first != "--version") {
    return not_expected({std::string(first)});
  }
  return std::nullopt;
}

// The subcommand's option that takes a value and is written `argument`.
const OptionName* value_option_of(const Subcommand* sub,
                                  std::string_view argument) {
  if (sub == nullptr || sub->decl == nullptr || !argument.starts_with("--")) {
    return nullptr;
  }
  const OptionDecl* o = find_option(*sub->decl, argument.substr(2));
  return o == nullptr ? nullptr : o->option;
}

// The subcommand's flag that `argument` gives a value to ("--flag=value").
const FlagDecl* flag_of(const Subcommand* sub, std::string_view argument) {
  if (sub == nullptr || sub->decl == nullptr || !argument.starts_with("--")) {
    return nullptr;
  }
  const size_t eq = argument.find('=');
  if (eq == std::string_view::npos) return nullptr;
  return find_flag(*sub->decl, argument.substr(2, eq - 2));
}

// The arguments as CLI11 should see them, in its reverse order. A value that
// begins with "-" counts as an option when it stands as the next argument, and
// "--name=" gives the empty value; CLI11 would take the next argument instead
// in both cases. It would also take "--merge-by-offset=false" for a value of
// a flag, which takes none.
std::variant<std::vector<std::string>, Exit> normalised_arguments(
    int argc, const char* const* argv, const Subcommand* sub) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument.ends_with('=')) {
      std::string_view name = argument.substr(0, argument.size() - 1);
      if (value_option_of(sub, name) != nullptr) {
        arguments.emplace_back(name);
        arguments.emplace_back();
        continue;
      }
    }
    if (const OptionName* option = value_option_of(sub, argument)) {
      if (i + 1 == argc || std::string_view(argv[i + 1]).starts_with('-')) {
        return missing_value(*option);
      }
    }
    if (const FlagDecl* flag = flag_of(sub, argument)) {
      return usage_error(fmt::format(
          "Unexpected value '{}' for '--{}' found; no more were expected",
          argument.substr(argument.find('=') + 1), flag->name));
    }
    arguments.emplace_back(argument);
  }
  std::reverse(arguments.begin(), arguments.end());
  return arguments;
}

// CLI11's help, version or usage error, with the status it gives.
Exit parse_error(const CLI::App& app, const CLI::ParseError& e) {
  // CLI11 checks for missing options before it refuses arguments it does
  // not know, and lists those backwards; name them first, as given.
  const bool required_or_extra =
      dynamic_cast<const CLI::RequiredError*>(&e) != nullptr ||
      dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr;
  std::vector<std::string> extras = app.remaining(true);
  if (required_or_extra && !extras.empty()) return not_expected(extras);
  std::ostringstream out, err;
  int status = app.exit(e, out, err);
  return Exit{status == 0 ? 0 : kUsageStatus, out.str(), err.str()};
}

std::optional<Exit> run_parser(Grammar& g, std::vector<std::string> arguments) {
  try {
    g.app.parse(arguments);
  } catch (const CLI::ParseError& e) {
    return parse_error(g.app, e);
  }
  return std::nullopt;
}

Exit help_text(const Grammar& g) {
  const std::string& topic = g.raw.help_topic;
  if (topic.empty()) {
    // app.help() would describe the selected subcommand, "help" itself.
    return Exit{0,
                g.app.get_formatter()->make_help(&g.app, kName,
                                                 CLI::AppFormatMode::Normal),
                ""};
  }
  const Subcommand* sub = find_subcommand(g, topic);
  if (sub == nullptr) return unrecognized(topic);
  return Exit{0, sub->app->help(kName), ""};
}

ParseResult options(Built built, JumpsUsageCheck check_jumps) {
  if (auto* error = std::get_if<Exit>(&built)) return std::move(*error);
  Command& command = std::get<Command>(built);
  // The search would touch the RTC; refuse what it cannot do before that.
  if (auto* jumps = std::get_if<FindRTCJumps>(&command)) {
    if (std::optional<std::string> problem = check_jumps(*jumps)) {
      return usage_error(*problem);
    }
  }
  return Options{std::move(command)};
}

}  // namespace

ParseResult parse(int argc, const char* const* argv,
                  JumpsUsageCheck check_jumps) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    return Exit{0, version_text() + "\n", ""};
  }
  const SubcommandDecl* decl = argc >= 2 ? find_declared(argv[1]) : nullptr;
  if (decl != nullptr) {
    if (std::optional<RawValues> raw = plain_values(*decl, argc, argv)) {
      return options(decl->build(*raw), check_jumps);
    }
  }
  return parse_with_cli11(argc, argv, check_jumps);
}

ParseResult parse_with_cli11(int argc, const char* const* argv,
                             JumpsUsageCheck check_jumps) {
  Grammar g;
  declare(g);
  if (std::optional<Exit> early = check_first_argument(g, argc, argv)) {
    return std::move(*early);
  }
  std::variant<std::vector<std::string>, Exit> arguments =
      normalised_arguments(argc, argv, find_subcommand(g, argv[1]));
  if (auto* early = std::get_if<Exit>(&arguments)) return std::move(*early);
  if (std::optional<Exit> early = run_parser(
          g, std::get<std::vector<std::string>>(std::move(arguments)))) {
    return std::move(*early);
  }
  for (const Subcommand& sub : g.subcommands) {
    if (!sub.app->parsed()) continue;
    if (sub.decl == nullptr) return help_text(g);
    return options(sub.decl->build(g.raw), check_jumps);
  }
  // Not reached: CLI11 requires exactly one subcommand.
  return usage_error("A subcommand is required");
}

}  // namespace velk
