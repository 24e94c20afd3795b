// SPDX-License-Identifier: Apache-2.0
// The command line: the subcommands and their options. A plain command line
// is read directly; anything else goes through CLI11's parser, for its help,
// version and usage errors. Both read the table in cli/option_table.h.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "options/options.h"

namespace velk {

/// A command line that runs no subcommand: help, the version or a usage
/// error. The caller writes `out` to standard output and `err` to standard
/// error, then ends the process with `status` (0, or 2 for a usage error).
struct Exit {
  int status = 0;
  std::string out;
  std::string err;

  friend bool operator==(const Exit&, const Exit&) = default;
};

/// The options to run with, or how the process ends instead.
using ParseResult = std::variant<Options, Exit>;

/// The usage error of a find-rtc-jumps command line that the search cannot
/// take, or nullopt when it can run; its message is shown like any other.
using JumpsUsageCheck = std::optional<std::string> (*)(const FindRTCJumps&);

/// Parses the process arguments; argv[0] is not read.
ParseResult parse(int argc, const char* const* argv,
                  JumpsUsageCheck check_jumps);

/// The same through CLI11's parser of every subcommand (cli/cli11_adapter.cc),
/// which parse() builds only for a command line that it does not read
/// directly. The unit test holds the two to the same results.
ParseResult parse_with_cli11(int argc, const char* const* argv,
                             JumpsUsageCheck check_jumps);

}  // namespace velk
