// SPDX-License-Identifier: Apache-2.0
// GnuTLS, loaded at run time by its soname for ntp-drift --nts alone: the
// functions the key exchange and the AEAD use, looked up once, with the
// types of the library's own headers. Nothing links the library.
#pragma once

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <memory>

#include "dlopen/library.h"

namespace velk {

/// The soname the program loads.
inline constexpr const char* kGnuTlsSoname = "libgnutls.so.30";

// Each function as the table holds it: the name without "gnutls_".
// gnutls_transport_set_int is a macro over set_int2; gnutls_free is a
// variable that holds the library's free function.
#define VELK_GNUTLS_FUNCTIONS(X)                                   \
  X(certificate_allocate_credentials)                              \
  X(certificate_free_credentials)                                  \
  X(certificate_set_x509_system_trust)                             \
  X(certificate_set_x509_trust_mem)                                \
  X(certificate_get_peers)                                         \
  X(certificate_verification_status_print)                         \
  X(init)                                                          \
  X(deinit)                                                        \
  X(priority_set_direct)                                           \
  X(credentials_set)                                               \
  X(server_name_set)                                               \
  X(alpn_set_protocols)                                            \
  X(alpn_get_selected_protocol)                                    \
  X(session_set_verify_cert)                                       \
  X(session_get_verify_cert_status)                                \
  X(transport_set_int2)                                            \
  X(handshake)                                                     \
  X(record_send)                                                   \
  X(record_recv)                                                   \
  X(record_get_direction)                                          \
  X(strerror)                                                      \
  X(prf_rfc5705)                                                   \
  X(x509_crt_init)                                                 \
  X(x509_crt_import)                                               \
  X(x509_crt_get_expiration_time)                                  \
  X(x509_crt_deinit)                                               \
  X(aead_cipher_init)                                              \
  X(aead_cipher_encrypt)                                           \
  X(aead_cipher_decrypt)                                           \
  X(aead_cipher_deinit)                                            \
  X(rnd)                                                           \
  X(free)

/// The loaded library and its functions.
struct GnuTls {
  Library library;
#define VELK_GNUTLS_MEMBER(name) decltype(&::gnutls_##name) name = nullptr;
  VELK_GNUTLS_FUNCTIONS(VELK_GNUTLS_MEMBER)
#undef VELK_GNUTLS_MEMBER
};

/// Loads libgnutls.so.30 and looks up every function of the table. Throws
/// Error (ModuleLoadError) with the loader's reason when it cannot.
GnuTls load_gnutls();

/// Frees what GnuTLS allocated for the caller, through the library's own free.
struct GnuTlsFree {
  const GnuTls* tls;
  void operator()(void* data) const { (*tls->free)(data); }
};

}  // namespace velk
