// SPDX-License-Identifier: Apache-2.0
// The main body: parse the command line, log the options, run the subcommand.
#pragma once

#include <asio/awaitable.hpp>

namespace velk {

/// Throws Error when the subcommand fails; ends the process itself for usage
/// errors, help, version and the WARNING, CRITICAL and UNKNOWN check results.
asio::awaitable<void> do_stuff(int argc, char** argv);

}  // namespace velk
