// SPDX-License-Identifier: Apache-2.0
#include "dlopen/library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

namespace velk {
namespace {

// The library `soname`, which the test needs.
Library loaded(const char* soname) {
  std::variant<Library, ModuleFailure> library = open_library(soname);
  if (const ModuleFailure* failure = std::get_if<ModuleFailure>(&library)) {
    ADD_FAILURE() << failure->reason;
    // ADD_FAILURE only records the failure and carries on, and without a Library there is nothing
    // to return, so the process ends here.
    std::abort();
  }
  // The handle is a unique_ptr and cannot be copied. Moving it leaves null in the local variant,
  // whose destruction then closes nothing.
  return std::get<Library>(std::move(library));
}

TEST(OpenLibrary, CallsAFunctionByItsSoname) {
  Library libm = loaded("libm.so.6");
  EXPECT_STREQ(libm.soname, "libm.so.6");
  auto hypot = library_function<double (*)(double, double)>(libm, "hypot");
  // Index 0 is the function pointer. The assertion ends the test before std::get<0> could throw on
  // a ModuleFailure.
  ASSERT_EQ(hypot.index(), 0u);
  EXPECT_EQ(std::get<0>(hypot)(3.0, 4.0), 5.0);
}

TEST(OpenLibrary, MissingLibraryNamesTheSonameAndTheReason) {
  const std::variant<Library, ModuleFailure> library =
      open_library("libvelk-missing.so.0");
  ASSERT_EQ(library.index(), 1u);
  EXPECT_EQ(std::get<ModuleFailure>(library).soname, "libvelk-missing.so.0");
  EXPECT_EQ(std::get<ModuleFailure>(library).reason,
            "libvelk-missing.so.0: cannot open shared object file: No such "
            "file or directory");
}

TEST(OpenLibrary, MissingSymbolNamesTheFileAndTheSymbol) {
  Library libm = loaded("libm.so.6");
  link_map* map = nullptr;
  // The loader's message names the file by the path it resolved, not by the soname, so the
  // expected text is built from the link map's l_name.
  ASSERT_EQ(::dlinfo(libm.handle.get(), RTLD_DI_LINKMAP, &map), 0);
  const auto symbol =
      library_function<void (*)()>(libm, "velk_no_such_function");
  ASSERT_EQ(symbol.index(), 1u);
  EXPECT_EQ(std::get<ModuleFailure>(symbol).soname, "libm.so.6");
  EXPECT_EQ(
      std::get<ModuleFailure>(symbol).reason,
      std::string(map->l_name) + ": undefined symbol: velk_no_such_function");
}

TEST(OpenLibrary, ClosingTheLastHandleUnloadsTheLibrary) {
  // libanl: nothing else in the test loads it.
  { Library library = loaded("libanl.so.1"); }
  // RTLD_NOLOAD yields a handle only for a library that is already loaded, so null shows that the
  // destructor's dlclose dropped the last reference.
  EXPECT_EQ(::dlopen("libanl.so.1", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
}  // namespace velk
