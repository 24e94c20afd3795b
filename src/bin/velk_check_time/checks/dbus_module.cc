// SPDX-License-Identifier: Apache-2.0
#include "checks/dbus_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "error/error.h"

namespace velk {
namespace {

// The loader's reason, without the file name it starts with when the file
// itself is at fault (the error names the file already).
std::string loader_reason(const std::string& path) {
  const char* text = ::dlerror();
  std::string reason = text != nullptr ? text : "unknown failure";
  std::string prefix = path + ": ";
  if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
  return reason;
}

}  // namespace

void CloseModule::operator()(void* handle) const { ::dlclose(handle); }

std::string timedate1_module_path() {
  std::error_code error;
  std::filesystem::path exe =
      std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw Error(
        ModuleFailure{VELK_TIMEDATE1_MODULE,
                      "cannot find the running executable in /proc/self/exe: " +
                          io_error_text(IoError{error.value(), {}})});
  }
  // The link names the real file, so ".." climbs no symbolic link.
  return (exe.parent_path() / VELK_TIMEDATE1_MODULE).lexically_normal();
}

Timedate1Module load_timedate1_module(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw Error(ModuleFailure{path, loader_reason(path)});
  Timedate1Module module{std::unique_ptr<void, CloseModule>(handle), nullptr};
  ::dlerror();
  void* entry = ::dlsym(handle, VELK_TIMEDATE1_ENTRY);
  if (entry == nullptr) throw Error(ModuleFailure{path, loader_reason(path)});
  module.api = reinterpret_cast<velk_timedate1_entry>(entry)();
  if (module.api == nullptr) {
    throw Error(ModuleFailure{path, "the module offers no interface"});
  }
  return module;
}

}  // namespace velk
