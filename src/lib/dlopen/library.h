// SPDX-License-Identifier: Apache-2.0
// Shared libraries loaded at run time by their soname, by the one subcommand
// that needs them: the other runs never map them, and the binary runs where
// they are missing. Each such library is declared in the binary's
// .note.dlopen section too (dlopen/note.h), for packaging tools.
#pragma once

#include <memory>
#include <utility>
#include <variant>

#include "dlopen/module_failure.h"

namespace velk {

/// dlclose()s a library handle.
struct CloseLibrary {
  void operator()(void* handle) const;
};

/// A loaded library and the soname it was loaded by.
struct Library {
  std::unique_ptr<void, CloseLibrary> handle;
  const char* soname;
};

/// dlopen(soname, RTLD_NOW | RTLD_LOCAL), or the soname and the loader's
/// reason.
std::variant<Library, ModuleFailure> open_library(const char* soname);

/// The address of the symbol `name` in `library`, or the soname and the
/// loader's reason (which names the symbol).
std::variant<void*, ModuleFailure> library_symbol(const Library& library,
                                                  const char* name);

/// dlsym into a function pointer of type F, or the failure of
/// library_symbol.
template <typename F>
std::variant<F, ModuleFailure> library_function(const Library& library,
                                                const char* name) {
  std::variant<void*, ModuleFailure> symbol = library_symbol(library, name);
  if (ModuleFailure* failure = std::get_if<ModuleFailure>(&symbol)) {
    return std::move(*failure);
  }
  return reinterpret_cast<F>(std::get<void*>(symbol));
}

}  // namespace velk
