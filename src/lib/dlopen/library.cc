// SPDX-License-Identifier: Apache-2.0
#include "dlopen/library.h"

#include <dlfcn.h>

#include <string>

namespace velk {
namespace {

// The loader's reason for the last failure, which names the file or the
// symbol itself.
std::string loader_reason() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown failure";
}

}  // namespace

void CloseLibrary::operator()(void* handle) const { ::dlclose(handle); }

std::variant<Library, ModuleFailure> open_library(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return ModuleFailure{soname, loader_reason()};
  return Library{std::unique_ptr<void, CloseLibrary>(handle), soname};
}

std::variant<void*, ModuleFailure> library_symbol(const Library& library,
                                                  const char* name) {
  ::dlerror();  // a NULL symbol is an error only when dlerror says so
  void* symbol = ::dlsym(library.handle.get(), name);
  if (symbol == nullptr) {
    const char* text = ::dlerror();
    return ModuleFailure{
        library.soname,
        text != nullptr ? text : std::string(name) + ": symbol is NULL"};
  }
  return symbol;
}

}  // namespace velk
