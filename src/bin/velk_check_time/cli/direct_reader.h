// SPDX-License-Identifier: Apache-2.0
// The direct reader: a plain command line read without building CLI11's
// parser, which costs more than the rest of a check's run.
#pragma once

#include <optional>

#include "cli/option_table.h"

namespace velk {

/// The option values of a command line as Icinga writes it for `decl`
/// (argv[1] names it), or nullopt for anything that CLI11 has to read.
std::optional<RawValues> plain_values(const SubcommandDecl& decl, int argc,
                                      const char* const* argv);

}  // namespace velk
