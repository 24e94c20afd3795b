// SPDX-License-Identifier: Apache-2.0
// Why a library loaded at run time, or one of its symbols, could not be had.
#pragma once

#include <string>

namespace velk {

/// A shared library that could not be loaded, or lacks a symbol: its soname
/// and the loader's reason.
struct ModuleFailure {
  std::string soname;
  std::string reason;
};

}  // namespace velk
