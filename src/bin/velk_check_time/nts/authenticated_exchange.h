// SPDX-License-Identifier: Apache-2.0
// An SNTP exchange authenticated by NTS: the key exchange, then one request
// with a cookie to the server it negotiated, and a reply that must carry the
// request's Unique Identifier and open with the server's key.
#pragma once

#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "nts/gnutls.h"
#include "nts/key_exchange.h"
#include "sntp/client.h"

namespace velk {

/// What an authenticated exchange yields.
struct NtsSyncResult {
  SyncResult sync;
  std::string ke_server;  ///< "host:port" of the key exchange
  std::string aead;       ///< the negotiated algorithm's name
  int64_t certificate_expiry = 0;  ///< Unix seconds
};

/// Key exchange with `server` (port 4460 unless it names one), then one
/// authenticated exchange with the negotiated NTP server and port (the
/// key-exchange host and port 123 when the server named none). Throws Error
/// (NTSKeyExchangeError, SNTPError).
asio::awaitable<NtsSyncResult> nts_synchronize(const GnuTls& tls,
                                               KeSettings ke,
                                               SntpSettings sntp,
                                               std::string server);

/// The exchange's authentication for one cookie of `ke`: the Unique
/// Identifier and the authenticator in the request, their checks on the
/// reply.
ExchangeAuthentication nts_authentication(const GnuTls& tls,
                                          const KeOutcome& ke,
                                          std::vector<uint8_t> cookie);

}  // namespace velk
