#include "cli/command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/args.h"
#include "jumps/validate.h"
#include "log/text.h"

namespace velk {
namespace {

constexpr const char* kAbout = "Icinga checks related to system time and RTC";
constexpr const char* kName = "velk-check-time";
constexpr const char* kVersion = "0.5.1";
constexpr const char* kDateTimeValueName = "YYYY-MM-DD HH:MM:SS +00:00:00";
constexpr int kUsageStatus = 2;

/// An option as the user wrote it: the name with its value name, for messages.
struct OptionName {
  std::string name;
  std::string value_name;

  std::string text() const { return fmt::format("'--{} <{}>'", name, value_name); }
};

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << message << "\nRun with --help for more information.\n"
            << std::flush;
  std::exit(kUsageStatus);
}

// Every value but a path must be valid UTF-8; the value parsers never see
// one that is not.
const std::string& unicode_value(const std::string& text,
                                 const OptionName& option) {
  if (!log::valid_utf8(text)) {
    usage_error(fmt::format("Invalid UTF-8 was detected in the value for {}",
                            option.text()));
  }
  return text;
}

// Option values are collected as text, then go through the value parsers;
// defaults are text too and take the same way.
template <typename T>
T parse_value(std::variant<T, ValueError> (*parser)(std::string_view),
              const std::string& text, const OptionName& option) {
  std::variant<T, ValueError> parsed = parser(unicode_value(text, option));
  if (auto* error = std::get_if<ValueError>(&parsed)) {
    usage_error(fmt::format("Invalid value '{}' for {}: {}", text,
                            option.text(), error->message));
  }
  return std::get<T>(std::move(parsed));
}

UnsignedDuration duration_value(const std::string& text, const OptionName& o) {
  return parse_value(parse_human_duration, text, o);
}

DateTime date_time_value(const std::string& text, const OptionName& o) {
  return parse_value(parse_offset_date_time, text, o);
}

/// Adds a long option that takes one value, collected as text.
CLI::Option* add_value(CLI::App* app, std::string& target,
                       const OptionName& option, const char* help,
                       const char* heading) {
  return app
      ->add_option("--" + option.name, target, help)
      ->type_name(option.value_name)
      ->group(heading)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->allow_extra_args(false);
}

CLI::Option* add_required(CLI::App* app, std::string& target,
                          const OptionName& option, const char* help,
                          const char* heading) {
  return add_value(app, target, option, help, heading)->required();
}

CLI::Option* add_defaulted(CLI::App* app, std::string& target,
                           const OptionName& option, const char* help,
                           const char* heading, const char* default_text) {
  target = default_text;
  return add_value(app, target, option, help, heading)
      ->default_str(default_text);
}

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

[[noreturn]] void missing_value(const OptionName& option);

/// The option values of every subcommand as typed.
struct RawValues {
  std::string warning, critical;
  std::string ntp_server;
  std::string rtc_device;
  std::string date_time;
  std::string start_time, interval, resolution_no_jump, resolution_jump;
  std::string check_bucket, result_bucket, labels, order;
  bool merge_by_offset = false;
  std::string help_topic;
};

std::string rtc_device_value(const std::string& text) {
  // An empty path names no device; it counts as a missing value.
  if (text.empty()) missing_value(kRtcDevice);
  return text;
}

CLI::App* find_subcommand(CLI::App& app, std::string_view name) {
  for (CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_name() == name) return sub;
  }
  return nullptr;
}

const OptionName* value_option(std::string_view argument) {
  static const OptionName* const kAll[] = {
      &kWarning,         &kCritical,         &kNtpServer,    &kRtcDevice,
      &kDateTime,        &kStartTime,        &kInterval,     &kResolutionNoJump,
      &kResolutionJump,  &kCheckBucket,      &kResultBucket, &kLabels,
      &kOrder};
  for (const OptionName* option : kAll) {
    if (argument == "--" + option->name) return option;
  }
  return nullptr;
}

[[noreturn]] void missing_value(const OptionName& option) {
  usage_error(fmt::format("A value is required for {} but none was supplied",
                          option.text()));
}

// The subcommand's option that takes a value and is written `argument`.
const OptionName* value_option_of(const CLI::App* subcommand,
                                  std::string_view argument) {
  const OptionName* option = value_option(argument);
  if (option == nullptr || subcommand == nullptr ||
      subcommand->get_option_no_throw(std::string(argument)) == nullptr) {
    return nullptr;
  }
  return option;
}

// The arguments as CLI11 should see them, in its reverse order. A value that
// begins with "-" counts as an option when it stands as the next argument, and
// "--name=" gives the empty value; CLI11 would take the next argument instead
// in both cases. It would also take "--merge-by-offset=false" for a value of
// the flag, which takes none.
std::vector<std::string> normalised_arguments(int argc, char** argv,
                                              const CLI::App* subcommand) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument.ends_with('=')) {
      std::string_view name = argument.substr(0, argument.size() - 1);
      if (value_option_of(subcommand, name) != nullptr) {
        arguments.emplace_back(name);
        arguments.emplace_back();
        continue;
      }
    }
    if (const OptionName* option = value_option_of(subcommand, argument)) {
      if (i + 1 == argc || std::string_view(argv[i + 1]).starts_with('-')) {
        missing_value(*option);
      }
    }
    if (argument.starts_with("--merge-by-offset=") && subcommand != nullptr &&
        subcommand->get_option_no_throw("--merge-by-offset") != nullptr) {
      usage_error(fmt::format(
          "Unexpected value '{}' for '--merge-by-offset' found; no more were "
          "expected",
          argument.substr(argument.find('=') + 1)));
    }
    arguments.emplace_back(argument);
  }
  std::reverse(arguments.begin(), arguments.end());
  return arguments;
}

[[noreturn]] void not_expected(const std::vector<std::string>& arguments) {
  usage_error(fmt::format("The following argument{} not expected: {}",
                          arguments.size() > 1 ? "s were" : " was",
                          fmt::join(arguments, " ")));
}

std::string unrecognized(std::string_view subcommand) {
  return fmt::format("Unrecognized subcommand '{}'", subcommand);
}

}  // namespace

Options parse(int argc, char** argv) {
  CLI::App app{kAbout, kName};
  app.set_version_flag("--version", fmt::format("{} {}", kName, kVersion),
                       "Print version");
  app.require_subcommand(1, 1);
  RawValues raw;

  CLI::App* rtc_drift = app.add_subcommand("rtc-drift", "check for RTC drift");
  add_required(rtc_drift, raw.warning, kWarning,
               "threshold for RTC drift for WARNING", "RTC drift");
  add_required(rtc_drift, raw.critical, kCritical,
               "threshold for RTC drift FOR CRITICAL", "RTC drift");

  CLI::App* ntp_drift = app.add_subcommand(
      "ntp-drift", "check for drift between system time and an NTP server");
  add_required(ntp_drift, raw.ntp_server, kNtpServer, "the NTP server to query",
               "NTP drift");
  add_required(ntp_drift, raw.warning, kWarning,
               "threshold for NTP drift for WARNING", "NTP drift");
  add_required(ntp_drift, raw.critical, kCritical,
               "threshold for NTP drift FOR CRITICAL", "NTP drift");

  CLI::App* read_rtc =
      app.add_subcommand("read-rtc", "read the RTC time directly");
  add_required(read_rtc, raw.rtc_device, kRtcDevice, "the RTC device to use",
               "Read RTC time");

  CLI::App* set_rtc = app.add_subcommand("set-rtc", "set the RTC time directly");
  add_required(set_rtc, raw.rtc_device, kRtcDevice, "the RTC device to use",
               "Read RTC time");
  add_required(set_rtc, raw.date_time, kDateTime, "set the RTC to this time",
               "Set RTC time");

  CLI::App* find_jumps = app.add_subcommand(
      "find-rtc-jumps",
      "find jumps in the RTC offset by repeatedly setting and immediately "
      "reading the RTC time within a given time interval");
  const char* jumps = "Find RTC Jumps";
  add_required(find_jumps, raw.rtc_device, kRtcDevice, "the RTC device to use",
               "Read RTC time");
  add_required(find_jumps, raw.start_time, kStartTime,
               "start time for the time interval to check", jumps);
  add_required(find_jumps, raw.interval, kInterval,
               "duration of the interval to check", jumps);
  add_required(find_jumps, raw.resolution_no_jump, kResolutionNoJump,
               "stop when the samples are at least this close together when "
               "both samples agree on an offset",
               jumps);
  add_required(find_jumps, raw.resolution_jump, kResolutionJump,
               "stop when the samples are at least this close together when "
               "both samples disagree on an offset",
               jumps);
  add_defaulted(find_jumps, raw.check_bucket, kCheckBucket,
                "round the check time down to the lowest value in buckets of "
                "this size",
                jumps, "1s");
  add_defaulted(find_jumps, raw.result_bucket, kResultBucket,
                "group the resulting offset in buckets of this size", jumps,
                "1s");
  add_defaulted(find_jumps, raw.labels, kLabels,
                "how to label the result buckets", jumps, "lowest-occurring");
  add_defaulted(find_jumps, raw.order, kOrder, "how to sort the results",
                jumps, "check-time");
  find_jumps
      ->add_flag("--merge-by-offset", raw.merge_by_offset,
                 "merge entries with the same offset")
      ->group(jumps)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  CLI::App* help = app.add_subcommand(
      "help", "Print this message or the help of the given subcommand");
  help->add_option("subcommand", raw.help_topic, "the subcommand to describe");

  if (argc <= 1) {
    std::cerr << app.help() << std::flush;
    std::exit(kUsageStatus);
  }
  // Without this the parser would only say that a subcommand is required.
  std::string_view first = argv[1];
  if (!first.starts_with('-') && find_subcommand(app, first) == nullptr) {
    usage_error(unrecognized(first));
  }
  if (first.starts_with('-') && first != "-h" && first != "--help" &&
      first != "--version") {
    not_expected({std::string(first)});
  }

  try {
    std::vector<std::string> arguments =
        normalised_arguments(argc, argv, find_subcommand(app, first));
    app.parse(arguments);
  } catch (const CLI::ParseError& e) {
    // CLI11 checks for missing options before it refuses arguments it does
    // not know, and lists those backwards; name them first, as given.
    const bool required_or_extra =
        dynamic_cast<const CLI::RequiredError*>(&e) != nullptr ||
        dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr;
    std::vector<std::string> extras = app.remaining(true);
    if (required_or_extra && !extras.empty()) not_expected(extras);
    int status = app.exit(e);
    std::exit(status == 0 ? 0 : kUsageStatus);
  }

  if (help->parsed()) {
    if (raw.help_topic.empty()) {
      // app.help() would describe the selected subcommand, "help" itself.
      std::cout << app.get_formatter()->make_help(&app, kName,
                                                  CLI::AppFormatMode::Normal)
                << std::flush;
      std::exit(0);
    }
    CLI::App* topic = find_subcommand(app, raw.help_topic);
    if (topic == nullptr) usage_error(unrecognized(raw.help_topic));
    std::cout << topic->help(kName) << std::flush;
    std::exit(0);
  }

  if (rtc_drift->parsed()) {
    return Options{RTCDrift{duration_value(raw.warning, kWarning),
                            duration_value(raw.critical, kCritical)}};
  }
  if (ntp_drift->parsed()) {
    return Options{NTPDrift{unicode_value(raw.ntp_server, kNtpServer),
                            duration_value(raw.warning, kWarning),
                            duration_value(raw.critical, kCritical)}};
  }
  if (read_rtc->parsed()) {
    return Options{ReadRTC{rtc_device_value(raw.rtc_device)}};
  }
  if (set_rtc->parsed()) {
    std::string device = rtc_device_value(raw.rtc_device);
    return Options{SetRTC{device, date_time_value(raw.date_time, kDateTime)}};
  }
  FindRTCJumps command{
      rtc_device_value(raw.rtc_device),
      date_time_value(raw.start_time, kStartTime),
      duration_value(raw.interval, kInterval),
      duration_value(raw.resolution_no_jump, kResolutionNoJump),
      duration_value(raw.resolution_jump, kResolutionJump),
      duration_value(raw.check_bucket, kCheckBucket),
      duration_value(raw.result_bucket, kResultBucket),
      parse_value(parse_bucket_labels, raw.labels, kLabels),
      parse_value(parse_output_order, raw.order, kOrder),
      raw.merge_by_offset,
  };
  // The search would touch the RTC; refuse what it cannot do before that.
  if (auto problem = find_rtc_jumps_usage_error(command)) {
    usage_error(*problem);
  }
  return Options{std::move(command)};
}

}  // namespace velk
