// SPDX-License-Identifier: Apache-2.0
// libsystemd for the checks that ask over D-Bus, loaded by its soname for
// the run that needs it alone.
#pragma once

#include "dlopen/library.h"
#include "timedate1/sd_bus.h"

namespace velk {

/// The loaded library and its table of sd-bus functions, which stay valid
/// while it is held.
struct LoadedSdBus {
  Library library;
  SdBus sd;
};

/// Loads libsystemd.so.0 and looks up every function of the table. Throws
/// Error (ModuleLoadError) with the loader's reason.
LoadedSdBus load_sd_bus();

}  // namespace velk
