// SPDX-License-Identifier: Apache-2.0
// The table of the command line: every subcommand with its options and flags,
// their help texts and headings, and how a subcommand's option values become
// its record. The direct reader and the CLI11 adapter both read it.
//
// A new option of a subcommand is an OptionName, a field of RawValues, a row of
// the subcommand's options (option_table.cc) and a line in the function that
// builds its record; a flag is a field and a row of its flags.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "cli/command_line.h"

namespace velk {

/// The exit status of a usage error.
inline constexpr int kUsageStatus = 2;

/// The program's name, as the help and the version show it.
inline constexpr const char* kProgramName = "velk-check-time";

/// An option as the user wrote it: the name with its value name, for messages.
struct OptionName {
  std::string_view name;
  std::string_view value_name;

  std::string text() const {
    return fmt::format("'--{} <{}>'", name, value_name);
  }
};

/// What the field of an option that is neither required nor defaulted holds
/// when it is not given: a NUL byte, which no argument can hold, so that an
/// empty value given as "--name=" stays apart.
inline const std::string kNotGiven(1, '\0');

/// The option values of every subcommand as typed.
struct RawValues {
  std::string warning, critical;
  std::string ntp_server;
  std::string samples = kNotGiven;
  bool every_address = false;
  std::string max_root_distance = kNotGiven;
  std::string stratum_warning = kNotGiven, stratum_critical = kNotGiven;
  std::string nts_ca_file = kNotGiven;
  std::string nts_certificate_warning = kNotGiven;
  std::string rtc_device;
  std::string date_time;
  std::string start_time, interval, resolution_no_jump, resolution_jump;
  std::string check_bucket, result_bucket, labels, order;
  bool merge_by_offset = false;
  bool perfdata = false;
  bool nts = false;
  std::string daemon, chrony_address = kNotGiven, sources_warning,
      sources_critical, max_age = kNotGiven;
  std::string help_topic;
};

/// A command's record, or the usage error of its first value that does not
/// parse.
using Built = std::variant<Command, Exit>;
using Build = Built (*)(const RawValues&);

/// An option of a subcommand that takes a value: where its text goes, its
/// help and heading, and its default (nullptr for a required option, unless
/// it may be left out, which leaves its text empty).
struct OptionDecl {
  const OptionName* option;
  std::string RawValues::*value;
  const char* help;
  const char* heading;
  const char* default_text = nullptr;
  bool may_be_left_out = false;

  bool required() const { return default_text == nullptr && !may_be_left_out; }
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

/// The subcommands that run something, in the order of the help; "help"
/// follows them.
std::span<const SubcommandDecl> declared_subcommands();

/// The subcommand called `name`, or nullptr.
const SubcommandDecl* find_declared(std::string_view name);

/// The option of `decl` that takes a value and is called `name`, or nullptr.
const OptionDecl* find_option(const SubcommandDecl& decl,
                              std::string_view name);

/// The flag of `decl` called `name`, or nullptr.
const FlagDecl* find_flag(const SubcommandDecl& decl, std::string_view name);

/// The usage error that shows `message`.
Exit usage_error(std::string_view message);

/// The usage error of an option given without its value.
Exit missing_value(const OptionName& option);

/// What --version prints, without the newline.
std::string version_text();

/// The options to run with, from a built record: a find-rtc-jumps command
/// line that `check_jumps` refuses becomes its usage error.
ParseResult finished(Built built, JumpsUsageCheck check_jumps);

}  // namespace velk
