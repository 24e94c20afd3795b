// SPDX-License-Identifier: Apache-2.0
#include "cli/command_line.h"

#include <optional>
#include <string_view>

#include "cli/direct_reader.h"
#include "cli/option_table.h"

namespace velk {

// Answers a lone --version itself, builds the options directly when plain_values can read the
// arguments of a declared subcommand, and hands everything else, a command line without arguments
// included, to parse_with_cli11 with the same check_jumps.
ParseResult parse(int argc, const char* const* argv,
                  JumpsUsageCheck check_jumps) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    return Exit{0, version_text() + "\n", ""};
  }
  const SubcommandDecl* decl = argc >= 2 ? find_declared(argv[1]) : nullptr;
  if (decl != nullptr) {
    if (std::optional<RawValues> raw = plain_values(*decl, argc, argv)) {
      return finished(decl->build(*raw), check_jumps);
    }
  }
  return parse_with_cli11(argc, argv, check_jumps);
}

}  // namespace velk
