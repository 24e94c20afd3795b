// SPDX-License-Identifier: Apache-2.0
#include "nts/gnutls.h"

#include <utility>

#include "dlopen/note.h"
#include "error/error.h"

namespace velk {

// Recommended, not required: only ntp-drift --nts loads it.
VELK_DLOPEN_NOTE(gnutls, "libgnutls.so.30", "nts",
                 "TLS for the NTS key exchange of ntp-drift --nts",
                 "recommended");

// Opens the library first, then fills the table entry by entry from VELK_GNUTLS_FUNCTIONS, each
// pointer typed by the library's own declaration; the first lookup that fails ends the load, so no
// half-filled table is returned.
GnuTls load_gnutls() {
  GnuTls tls{value_or_fail(open_library(kGnuTlsSoname))};
#define VELK_GNUTLS_LOOKUP(name)                                         \
  tls.name = value_or_fail(library_function<decltype(&::gnutls_##name)>( \
      tls.library, "gnutls_" #name));
  VELK_GNUTLS_FUNCTIONS(VELK_GNUTLS_LOOKUP)
#undef VELK_GNUTLS_LOOKUP
  return tls;
}

}  // namespace velk
