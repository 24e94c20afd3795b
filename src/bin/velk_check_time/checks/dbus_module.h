// SPDX-License-Identifier: Apache-2.0
// The timedate1 module, loaded when rtc-drift runs: the D-Bus libraries are
// mapped by the runs that use them and by no other.
#pragma once

#include <memory>
#include <string>

#include "timedate1/timedate1_module.h"

namespace velk {

/// dlclose()s a module handle.
struct CloseModule {
  void operator()(void* handle) const;
};

/// A loaded timedate1 module and its interface table.
struct Timedate1Module {
  std::unique_ptr<void, CloseModule> handle;
  const velk_timedate1_api* api = nullptr;
};

/// Where the module is: the same path relative to the running executable in
/// the build tree as installed.
std::string timedate1_module_path();

/// The module at `path`, or a ModuleLoadError naming the file and the
/// loader's reason.
Timedate1Module load_timedate1_module(const std::string& path);

}  // namespace velk
