// SPDX-License-Identifier: Apache-2.0
// The NTS key exchange: TLS 1.3 with ALPN "ntske/1" to the key-exchange
// server, the certificate verified, the records exchanged and the two keys
// taken from the TLS exporter.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "nts/aead.h"
#include "nts/gnutls.h"
#include "nts/ke_records.h"

namespace velk {

/// The key-exchange port when the server text names none.
inline constexpr uint16_t kNtsKePort = 4460;

/// How the client runs a key exchange.
struct KeSettings {
  /// For the whole exchange: resolving, connecting, TLS and the records.
  std::chrono::milliseconds timeout{3000};
  /// The certificate authorities to trust; the system's when empty.
  std::string ca_file;
};

/// What a key exchange yields.
struct KeOutcome {
  std::string host;  ///< as the server text names it, without brackets
  uint16_t port = 0;
  KeResponse response;
  SivKey client_to_server{};
  SivKey server_to_client{};
  int64_t certificate_expiry = 0;  ///< Unix seconds of the server certificate's notAfter
};

/// One key exchange with `server` (host, address, or either with a port).
/// Throws Error (NTSKeyExchangeError) with the TLS library's text, the
/// certificate's verification failure, the server's error or a missing
/// record, or when it does not finish within the time limit.
asio::awaitable<KeOutcome> key_exchange(const GnuTls& tls, KeSettings settings,
                                        std::string server);

}  // namespace velk
