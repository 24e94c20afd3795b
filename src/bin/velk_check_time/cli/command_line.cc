#include "cli/command_line.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/args.h"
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
  std::string name;
  std::string value_name;

  std::string text() const { return fmt::format("'--{} <{}>'", name, value_name); }
};

// Every option that takes a value. The flags --merge-by-offset and --perfdata
// take none.
const OptionName kWarning{"warning-threshold", "WARNING_THRESHOLD"};
const OptionName kCritical{"critical-threshold", "CRITICAL_THRESHOLD"};
const OptionName kNtpServer{"ntp-server", "NTP_SERVER"};
const OptionName kRtcDevice{"rtc-device", "RTC_DEVICE"};
const OptionName kDateTime{"date-time", kDateTimeValueName};
const OptionName kStartTime{"start-time", kDateTimeValueName};
const OptionName kInterval{"check-interval-duration", "CHECK_INTERVAL_DURATION"};
const OptionName kResolutionNoJump{"resolution-no-jump", "RESOLUTION_NO_JUMP"};
const OptionName kResolutionJump{"resolution-jump", "RESOLUTION_JUMP"};
const OptionName kCheckBucket{"check-bucket-size", "CHECK_BUCKET_SIZE"};
const OptionName kResultBucket{"result-bucket-size", "RESULT_BUCKET_SIZE"};
const OptionName kLabels{"result-bucket-labels", "RESULT_BUCKET_LABELS"};
const OptionName kOrder{"output-order", "OUTPUT_ORDER"};

// ---- How a command line ends early ------------------------------------------

Exit usage_error(std::string_view message) {
  return Exit{kUsageStatus, "",
              fmt::format("{}\nRun with --help for more information.\n",
                          message)};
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

/// A subcommand as declared: CLI11's part, its options that take a value, and
/// how its record is built (nullptr for help, which has none).
struct Subcommand {
  CLI::App* app = nullptr;
  std::vector<const OptionName*> value_options;
  Build build = nullptr;
};

/// The whole command line: CLI11's parser, the texts it collects, and the
/// subcommands in the order of the help.
struct Grammar {
  CLI::App app{kAbout, kName};
  RawValues raw;
  std::vector<Subcommand> subcommands;
};

/// Adds a long option that takes one value, collected as text.
CLI::Option* add_value(Subcommand& sub, std::string& target,
                       const OptionName& option, const char* help,
                       const char* heading) {
  sub.value_options.push_back(&option);
  return sub.app
      ->add_option("--" + option.name, target, help)
      ->type_name(option.value_name)
      ->group(heading)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->allow_extra_args(false);
}

CLI::Option* add_required(Subcommand& sub, std::string& target,
                          const OptionName& option, const char* help,
                          const char* heading) {
  return add_value(sub, target, option, help, heading)->required();
}

CLI::Option* add_defaulted(Subcommand& sub, std::string& target,
                           const OptionName& option, const char* help,
                           const char* heading, const char* default_text) {
  target = default_text;
  return add_value(sub, target, option, help, heading)
      ->default_str(default_text);
}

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

Built rtc_drift_record(const RawValues& raw) {
  Converter c;
  RTCDrift record{c.duration(raw.warning, kWarning),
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

Subcommand add_subcommand(CLI::App& app, const char* name, const char* about,
                          Build build) {
  return Subcommand{app.add_subcommand(name, about), {}, build};
}

// The checks' flag, last under their heading.
void add_perfdata(Subcommand& sub, bool& target, const char* heading) {
  sub.app
      ->add_flag("--perfdata", target,
                 "append performance data to the status line")
      ->group(heading)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

Subcommand declare_rtc_drift(CLI::App& app, RawValues& raw) {
  Subcommand sub = add_subcommand(app, "rtc-drift", "check for RTC drift",
                                  rtc_drift_record);
  add_required(sub, raw.warning, kWarning,
               "threshold for RTC drift for WARNING", "RTC drift");
  add_required(sub, raw.critical, kCritical,
               "threshold for RTC drift FOR CRITICAL", "RTC drift");
  add_perfdata(sub, raw.perfdata, "RTC drift");
  return sub;
}

Subcommand declare_ntp_drift(CLI::App& app, RawValues& raw) {
  Subcommand sub = add_subcommand(
      app, "ntp-drift", "check for drift between system time and an NTP server",
      ntp_drift_record);
  add_required(sub, raw.ntp_server, kNtpServer, "the NTP server to query",
               "NTP drift");
  add_required(sub, raw.warning, kWarning,
               "threshold for NTP drift for WARNING", "NTP drift");
  add_required(sub, raw.critical, kCritical,
               "threshold for NTP drift FOR CRITICAL", "NTP drift");
  add_perfdata(sub, raw.perfdata, "NTP drift");
  return sub;
}

Subcommand declare_read_rtc(CLI::App& app, RawValues& raw) {
  Subcommand sub = add_subcommand(app, "read-rtc", "read the RTC time directly",
                                  read_rtc_record);
  add_required(sub, raw.rtc_device, kRtcDevice, "the RTC device to use",
               "Read RTC time");
  return sub;
}

Subcommand declare_set_rtc(CLI::App& app, RawValues& raw) {
  Subcommand sub = add_subcommand(app, "set-rtc", "set the RTC time directly",
                                  set_rtc_record);
  add_required(sub, raw.rtc_device, kRtcDevice, "the RTC device to use",
               "Read RTC time");
  add_required(sub, raw.date_time, kDateTime, "set the RTC to this time",
               "Set RTC time");
  return sub;
}

Subcommand declare_find_rtc_jumps(CLI::App& app, RawValues& raw) {
  Subcommand sub = add_subcommand(
      app, "find-rtc-jumps",
      "find jumps in the RTC offset by repeatedly setting and immediately "
      "reading the RTC time within a given time interval",
      find_rtc_jumps_record);
  const char* jumps = "Find RTC Jumps";
  add_required(sub, raw.rtc_device, kRtcDevice, "the RTC device to use",
               "Read RTC time");
  add_required(sub, raw.start_time, kStartTime,
               "start time for the time interval to check", jumps);
  add_required(sub, raw.interval, kInterval,
               "duration of the interval to check", jumps);
  add_required(sub, raw.resolution_no_jump, kResolutionNoJump,
               "stop when the samples are at least this close together when "
               "both samples agree on an offset",
               jumps);
  add_required(sub, raw.resolution_jump, kResolutionJump,
               "stop when the samples are at least this close together when "
               "both samples disagree on an offset",
               jumps);
  add_defaulted(sub, raw.check_bucket, kCheckBucket,
                "round the check time down to the lowest value in buckets of "
                "this size",
                jumps, "1s");
  add_defaulted(sub, raw.result_bucket, kResultBucket,
                "group the resulting offset in buckets of this size", jumps,
                "1s");
  add_defaulted(sub, raw.labels, kLabels, "how to label the result buckets",
                jumps, "lowest-occurring");
  add_defaulted(sub, raw.order, kOrder, "how to sort the results", jumps,
                "check-time");
  sub.app
      ->add_flag("--merge-by-offset", raw.merge_by_offset,
                 "merge entries with the same offset")
      ->group(jumps)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  return sub;
}

Subcommand declare_help(CLI::App& app, RawValues& raw) {
  Subcommand sub = add_subcommand(
      app, "help", "Print this message or the help of the given subcommand",
      nullptr);
  sub.app->add_option("subcommand", raw.help_topic,
                      "the subcommand to describe");
  return sub;
}

void declare(Grammar& g) {
  g.app.set_version_flag("--version", fmt::format("{} {}", kName, kVersion),
                         "Print version");
  g.app.require_subcommand(1, 1);
  for (auto declare_subcommand :
       {declare_rtc_drift, declare_ntp_drift, declare_read_rtc,
        declare_set_rtc, declare_find_rtc_jumps, declare_help}) {
    g.subcommands.push_back(declare_subcommand(g.app, g.raw));
  }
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
  if (sub == nullptr) return nullptr;
  for (const OptionName* option : sub->value_options) {
    if (argument == "--" + option->name) return option;
  }
  return nullptr;
}

// The subcommand's flag that `argument` gives a value to ("--flag=value"),
// or empty.
std::string_view flag_of(const Subcommand* sub, std::string_view argument) {
  if (sub == nullptr) return {};
  for (std::string_view flag : {"--merge-by-offset", "--perfdata"}) {
    if (argument.starts_with(flag) &&
        argument.substr(flag.size()).starts_with('=') &&
        sub->app->get_option_no_throw(std::string(flag)) != nullptr) {
      return flag;
    }
  }
  return {};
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
    if (const std::string_view flag = flag_of(sub, argument); !flag.empty()) {
      return usage_error(fmt::format(
          "Unexpected value '{}' for '{}' found; no more were expected",
          argument.substr(flag.size() + 1), flag));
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

std::optional<Exit> run_parser(Grammar& g,
                               std::vector<std::string> arguments) {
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
    if (sub.build == nullptr) return help_text(g);
    return options(sub.build(g.raw), check_jumps);
  }
  // Not reached: CLI11 requires exactly one subcommand.
  return usage_error("A subcommand is required");
}

}  // namespace velk
