// SPDX-License-Identifier: Apache-2.0
// The SNTP client: one RFC 4330 client exchange over UDP.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "sntp/packet.h"
#include "sntp/server_address.h"
#include "time/duration.h"

namespace velk {

/// How the client talks to a server.
struct SntpSettings {
  /// How long to wait for the reply after the request went out.
  std::chrono::milliseconds timeout{3000};
  /// Where a socket for an IPv4 server is bound: any interface, port chosen
  /// by the system.
  asio::ip::udp::endpoint local_v4{asio::ip::address_v4::any(), 0};
  /// The same for an IPv6 server.
  asio::ip::udp::endpoint local_v6{asio::ip::address_v6::any(), 0};
  uint16_t default_port = kNtpPort;
};

/// The outcome of an exchange.
struct SyncResult {
  double clock_offset = 0;  ///< seconds, positive when the server is ahead
  SignedDuration round_trip_delay;  ///< (T4 - T1) - (T3 - T2)
  uint8_t stratum = 0;              ///< the reply's
};

/// What an authenticated exchange adds to the plain one: fields after the
/// request's header, and a check of the whole reply.
struct ExchangeAuthentication {
  /// The bytes that follow the request's 48-byte `header`.
  std::function<std::vector<uint8_t>(std::span<const uint8_t> header)>
      request_fields;
  /// Checks the reply datagram (up to kMaxAuthenticatedReply bytes) after
  /// the header's own first checks and the receive time; throws Error.
  std::function<void(const NtpReply& reply, std::span<const uint8_t> datagram)>
      check_reply;
};

/// How much of an authenticated reply is received.
inline constexpr size_t kMaxAuthenticatedReply = 2048;

/// One exchange with `server` (a host or address, with or without a port):
/// resolve, connect, send the request, wait for the reply and check it. Runs
/// on a strand of the calling coroutine's executor. Throws Error (SNTPError)
/// on failure.
/// With `authentication`, the request carries its fields and the reply must
/// pass its check too.
asio::awaitable<SyncResult> synchronize(
    SntpSettings settings, std::string server,
    std::optional<ExchangeAuthentication> authentication = std::nullopt);

/// The index of the network interface that an IPv6 address's zone names, by
/// its name or, failing that, its index in decimal. Throws Error (SNTPError,
/// I/O) when no interface of this network namespace has it; `host`, the whole
/// address, is named in the text.
uint32_t zone_index(std::string_view zone, std::string_view host);

/// The address that `host` writes out in the standard numeric form, which
/// getaddrinfo would return as it is without a lookup; nullopt otherwise. An
/// IPv6 address's zone is read here too, so that a zone that names no
/// interface gets a text of its own rather than the resolver's "Host not
/// found".
std::optional<asio::ip::address> numeric_address(const std::string& host);

/// The resolver's addresses in the order they are tried: the IPv4 ones, then
/// the IPv6 ones, each in the resolver's order.
std::vector<asio::ip::udp::endpoint> connect_order(
    std::span<const asio::ip::udp::endpoint> resolved);

/// Returns a socket connected to the first of `candidates` that takes the
/// connect, each tried with a socket of its own family bound to that family's
/// local address of `settings`. Throws Error (SNTPError, I/O) with the last
/// connect's error when none does, "could not resolve to any address" when
/// there are none, or the error of a socket that cannot be opened or bound.
asio::ip::udp::socket connect_first(
    const asio::any_io_executor& executor, const SntpSettings& settings,
    std::span<const asio::ip::udp::endpoint> candidates);

}  // namespace velk
