// SPDX-License-Identifier: Apache-2.0
#include "checks/libsystemd.h"

#include <utility>

#include "error/error.h"

namespace velk {

// Resolves the functions while the library is still held here, and moves it into the result only
// after that.
LoadedSdBus load_sd_bus() {
  Library library = value_or_fail(open_library("libsystemd.so.0"));
  SdBus sd = sd_bus_functions([&](const char* name) {
    return value_or_fail(library_symbol(library, name));
  });
  return LoadedSdBus{std::move(library), sd};
}

}  // namespace velk
