// SPDX-License-Identifier: Apache-2.0
#include "dlopen/library.h"

#include <dlfcn.h>
#include <link.h>

#include <string>

#include <gtest/gtest.h>

#include "error/error_of.h"

namespace velk {
namespace {

// Checks the library loader against the real dynamic linker: a call through a looked-up symbol,
// the exact error texts for a missing library and a missing symbol, and the unloading that follows
// the end of a Library's life.
TEST(OpenLibrary, CallsAFunctionByItsSoname) {
  Library libm = open_library("libm.so.6");
  EXPECT_STREQ(libm.soname, "libm.so.6");
  auto hypot = library_function<double (*)(double, double)>(libm, "hypot");
  EXPECT_EQ(hypot(3.0, 4.0), 5.0);
}

TEST(OpenLibrary, MissingLibraryNamesTheSonameAndTheReason) {
  // The soname appears twice because the message puts it before the reason, and the linker's
  // reason starts with it again.
  EXPECT_EQ(error_of([] { open_library("libvelk-missing.so.0"); }),
            "error loading libvelk-missing.so.0: libvelk-missing.so.0: cannot "
            "open shared object file: No such file or directory");
}

TEST(OpenLibrary, MissingSymbolNamesTheFileAndTheSymbol) {
  Library libm = open_library("libm.so.6");
  link_map* map = nullptr;
  // The linker's text names the file by its loaded path, which differs between systems, so the
  // expected text takes it from the link map.
  ASSERT_EQ(::dlinfo(libm.handle.get(), RTLD_DI_LINKMAP, &map), 0);
  EXPECT_EQ(error_of([&] {
              library_function<void (*)()>(libm, "velk_no_such_function");
            }),
            std::string("error loading libm.so.6: ") + map->l_name +
                ": undefined symbol: velk_no_such_function");
}

TEST(OpenLibrary, ClosingTheLastHandleUnloadsTheLibrary) {
  // libanl: nothing else in the test loads it.
  { Library library = open_library("libanl.so.1"); }
  // RTLD_NOLOAD loads nothing and gives a handle only for a library already resident, so null
  // means the reference is gone.
  EXPECT_EQ(::dlopen("libanl.so.1", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
}  // namespace velk
