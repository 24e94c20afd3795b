// The command line: five subcommands and their options, parsed with CLI11.
#pragma once

#include "options/options.h"

namespace velk {

/// Parses the process arguments. Usage errors, help and version requests end
/// the process here (status 2, 0 and 0).
Options parse(int argc, char** argv);

}  // namespace velk
