// SPDX-License-Identifier: Apache-2.0
// The exchanges of ntp-drift on one state machine: one request to the first
// address that takes the connect, or several to every address of a server at
// once, each datagram matched to the request it answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "error/error.h"
#include "sntp/client.h"
#include "sntp/packet.h"
#include "sntp/sample.h"

namespace velk {

/// How much of an authenticated reply is received.
inline constexpr size_t kMaxAuthenticatedReply = 2048;

/// A request as it went out to an address.
struct SentRequest {
  std::vector<uint8_t> datagram;  ///< the 48-byte header first
  bool answered = false;
};

/// A datagram that answers request `request` (an index into the address's
/// requests): its sample, or the failure of a check that ends the address.
struct Answer {
  size_t request = 0;
  SampleOutcome outcome;
};

/// A datagram that answers none of the address's requests still waiting, or
/// one already answered: left alone, with why (none for a second reply).
struct Discarded {
  std::optional<SntpFailure> reason;
};

/// What a datagram is to the requests sent so far.
using Verdict = std::variant<Answer, Discarded>;

/// How each exchange is made: a protocol that adds fields of its own
/// (authentication, cookies) brings its own request and judgement.
struct ExchangeRules {
  /// The request datagram of sample `sample` (from 0) of address `address`
  /// (an index into the query's addresses), built right before it is sent.
  /// Throws Error: the query then ends with it.
  std::function<std::vector<uint8_t>(size_t address, size_t sample)> request;
  /// What `datagram`, received at `received_at` (T4), is to `sent`, the
  /// address's requests so far. Throws Error: the query then ends with it.
  std::function<Verdict(size_t address, std::span<const SentRequest> sent,
                        std::span<const uint8_t> datagram,
                        NtpTimestamp received_at)>
      judge;
  /// The receive buffer: a longer datagram is cut to this.
  size_t receive_size = kNtpPacketSize;
};

/// The plain SNTP exchange: the 48-byte client request with the system time
/// as its transmit timestamp; a reply answers the request whose transmit
/// timestamp it echoes, and gets every check of check_sntp_reply.
ExchangeRules sntp_exchange();

/// Which addresses a query asks, how often, and how it takes a datagram.
struct QuerySettings {
  /// Every address of the name, or only the first that takes the connect.
  bool every_address = false;
  /// Exchanges with each address, the next one sent when the reply to the
  /// last one arrives or it is lost.
  int samples = 1;
  /// The single plain exchange: the first datagram decides, and one that
  /// answers no request ends the address with its reason.
  bool first_datagram_decides = false;
  /// With more than one sample, a request without a reply for this long is
  /// lost, and the next one goes out. One sample waits the whole query.
  std::chrono::milliseconds loss_timeout{1000};
};

/// What one address gave.
struct AddressResult {
  asio::ip::udp::endpoint endpoint;
  /// Its valid samples, in the order of the replies.
  std::vector<SyncResult> samples;
  /// The failure that ended its sampling.
  std::optional<SntpFailure> failure;
  /// Why the last datagram it discarded was.
  std::optional<SntpFailure> discarded;
};

/// Connects one socket to each of `order`, or only to the first of them that
/// takes the connect, and samples them all at once until `deadline` at the
/// latest. An address whose socket cannot be opened, bound or connected has
/// that failure and no samples. Throws Error (SNTPError) as `connect_first`
/// does when only the first address is asked and none takes the connect, and
/// what a rule throws. The calling coroutine's executor must run on one
/// thread, as the program's runtime does.
asio::awaitable<std::vector<AddressResult>> query_addresses(
    SntpSettings settings, std::vector<asio::ip::udp::endpoint> order,
    QuerySettings query, ExchangeRules rules,
    std::chrono::steady_clock::time_point deadline);

/// Resolves `server` and queries its addresses in connect_order, all within
/// `settings.timeout` from now, the lookup included. Throws Error (SNTPError)
/// as resolve_server and query_addresses do.
asio::awaitable<std::vector<AddressResult>> query_server(SntpSettings settings,
                                                         std::string server,
                                                         QuerySettings query,
                                                         ExchangeRules rules);

}  // namespace velk
