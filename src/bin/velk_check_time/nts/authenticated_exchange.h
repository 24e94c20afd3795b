// SPDX-License-Identifier: Apache-2.0
// An SNTP exchange authenticated by NTS: the key exchange, then one request
// with a cookie to the server it negotiated (or several, a cookie each), and
// a reply that must carry the request's Unique Identifier and open with the
// server's key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "nts/gnutls.h"
#include "nts/key_exchange.h"
#include "sntp/client.h"
#include "sntp/query.h"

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

/// What an authenticated query with several samples yields.
struct NtsQueryResult {
  /// The negotiated NTP server, the one address asked.
  std::vector<AddressResult> addresses;
  /// The samples asked for: as many as wanted, or fewer when the key
  /// exchange gave fewer cookies, since each sample spends one.
  int samples = 0;
  NtsSyncResult shown;  ///< its `sync` left for the caller's choice
};

/// Key exchange with `server` as nts_synchronize does, then up to `samples`
/// authenticated exchanges with the negotiated server as query_server makes
/// them, each with a cookie and an identifier of its own. Throws Error
/// (NTSKeyExchangeError, SNTPError).
asio::awaitable<NtsQueryResult> nts_query(const GnuTls& tls, KeSettings ke,
                                          SntpSettings sntp,
                                          std::string server, int samples);

/// The exchange's authentication for one cookie of `ke`: the Unique
/// Identifier and the authenticator in the request, their checks on the
/// reply.
ExchangeAuthentication nts_authentication(const GnuTls& tls,
                                          const KeOutcome& ke,
                                          std::vector<uint8_t> cookie);

}  // namespace velk
