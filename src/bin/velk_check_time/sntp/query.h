// SPDX-License-Identifier: Apache-2.0
// A query that survives a pool: several exchanges with every address of a
// server at once, and the choice of the sample to show.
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
#include "sntp/choice.h"
#include "sntp/client.h"
#include "sntp/packet.h"
#include "sntp/sample.h"

namespace velk {

/// How each exchange of a query is made: plain functions, so that a protocol
/// that adds fields of its own (authentication, cookies) brings its own
/// request and reply check.
struct ExchangeRules {
  /// The request datagram of sample `sample` (from 0) of address `address`
  /// (an index into the query's addresses), built right before it is sent;
  /// or the failure that ends the address's sampling.
  std::function<std::variant<std::vector<uint8_t>, SntpFailure>(size_t address,
                                                                int sample)>
      request;
  /// Checks the datagram that arrived after `request`: the sample it yields,
  /// or the failure that ends the address's sampling. Neither function may
  /// throw: they run in the runtime's completion handlers.
  std::function<SampleOutcome(size_t address, std::span<const uint8_t> request,
                              std::span<const uint8_t> reply)>
      check;
  /// The receive buffer: a longer datagram is cut to this.
  size_t receive_size = kNtpPacketSize;
};

/// The plain SNTP exchange: the 48-byte client request with the system time
/// as its transmit timestamp, and every check the client makes on the reply.
ExchangeRules sntp_exchange();

/// Which addresses a query asks, and how often.
struct QuerySettings {
  /// Every address of the name, or only the first that takes the connect.
  bool every_address = false;
  /// Exchanges with each address, the next one sent when a reply arrives.
  int samples = 1;
  /// With more than one sample, a request without a reply for this long is
  /// lost, and the next one goes out. One sample waits the whole query.
  std::chrono::milliseconds loss_timeout{1000};
};

/// What one address gave.
struct AddressResult {
  asio::ip::udp::endpoint endpoint;
  /// Its valid samples, in the order of the replies.
  std::vector<SyncResult> samples;
  /// The failure that ended its sampling, or that of its last lost request.
  std::optional<SntpFailure> failure;
};

/// Connects one socket to each of `order`, or only to the first of them that
/// takes the connect, and samples them all at once. An address whose socket
/// cannot be opened, bound or connected has that failure and no samples. The
/// whole query ends `settings.timeout` after it started at the latest. Throws
/// Error (SNTPError) as `connect_first` does when only the first address is
/// asked and none takes the connect, and when `order` is empty. The calling
/// coroutine's executor must run on one thread, as the program's runtime
/// does.
asio::awaitable<std::vector<AddressResult>> query_addresses(
    SntpSettings settings, std::vector<asio::ip::udp::endpoint> order,
    QuerySettings query, ExchangeRules rules);

/// Resolves `server` and queries its addresses in connect_order. Throws
/// Error (SNTPError) as `synchronize` does when the name does not resolve,
/// and as query_addresses does.
asio::awaitable<std::vector<AddressResult>> query_server(SntpSettings settings,
                                                         std::string server,
                                                         QuerySettings query,
                                                         ExchangeRules rules);

/// Why an address has no sample: its failure, or a timeout when it has none
/// recorded.
SntpFailure failure_of(const AddressResult& address);

/// "127.0.0.1:123", "[::1]:123".
std::string endpoint_text(const asio::ip::udp::endpoint& endpoint);

/// The sample to show (choose_sample over the addresses). Throws Error
/// (SNTPError) when no address has one: the one address's failure as it is,
/// or one that names each address with its failure.
Choice chosen_sample(std::span<const AddressResult> addresses);

}  // namespace velk
