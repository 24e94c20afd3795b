// SPDX-License-Identifier: Apache-2.0
// An SNTP query authenticated by NTS: the key exchange, then requests with a
// cookie each to the server it negotiated, and replies that count only when
// they carry a request's Unique Identifier and open with the server's key.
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

/// What NTS adds to the sample shown: the key exchange that authenticated it.
struct NtsSample {
  std::string ke_server;  ///< "host:port" of the key exchange
  std::string aead;       ///< the negotiated algorithm's name
  int64_t certificate_expiry = 0;  ///< Unix seconds
};

/// What an authenticated query yields.
struct NtsQueryResult {
  /// The negotiated NTP server, the one address asked.
  std::vector<AddressResult> addresses;
  /// The samples asked for: as many as wanted, or fewer when the key
  /// exchange gave fewer cookies, since each sample spends one.
  int samples = 0;
  NtsSample shown;
};

/// Key exchange with `server` (port 4460 unless it names one), then up to
/// `query.samples` authenticated exchanges with the negotiated NTP server and
/// port (the key-exchange host and port 123 when the server named none), each
/// with a cookie and an identifier of its own. A datagram without a valid
/// authenticator over one of the requests' identifiers is discarded, as RFC
/// 8915 says; an NTS negative acknowledgment (kiss code NTSN) counts when it
/// carries one. Throws Error (NTSKeyExchangeError, SNTPError, what the TLS
/// library's failures are).
asio::awaitable<NtsQueryResult> nts_query(const GnuTls& tls, KeSettings ke,
                                          SntpSettings sntp,
                                          std::string server,
                                          QuerySettings query);

/// The rules of authenticated exchanges over the keys of `ke`, one request
/// for each of `cookies`.
ExchangeRules nts_exchange_rules(const GnuTls& tls, const KeOutcome& ke,
                                 std::vector<std::vector<uint8_t>> cookies);

}  // namespace velk
