// SPDX-License-Identifier: Apache-2.0
// The run driver: builds the runtime and the logging facility, runs the main
// body inside the "do_stuff" span and turns its outcome into an exit status.
#pragma once

namespace velk {

/// Runs the program; returns the exit status (or ends the process itself).
int run(int argc, char** argv);

}  // namespace velk
