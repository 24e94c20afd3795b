// SPDX-License-Identifier: Apache-2.0
// The SNTP client's way to a server: its settings, the server text resolved
// to addresses, and a socket connected to one of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "sntp/packet.h"
#include "sntp/server_address.h"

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

/// An exchange that failed on its way with the system's error `ec`.
SntpFailure io_failure(const asio::error_code& ec);

/// The addresses of `server` (completed with the settings' default port), in
/// the resolver's order; a numeric address without a lookup. Throws Error
/// (SNTPError, I/O) when the text does not split, the lookup fails, or it has
/// not ended by `deadline` ("Timeout while waiting for server reply").
asio::awaitable<std::vector<asio::ip::udp::endpoint>> resolve_server(
    const SntpSettings& settings, const std::string& server,
    std::chrono::steady_clock::time_point deadline);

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
/// the IPv6 ones, each in the resolver's order; an address (and port) listed
/// again is left out.
std::vector<asio::ip::udp::endpoint> connect_order(
    std::span<const asio::ip::udp::endpoint> resolved);

/// Returns a socket connected to the first of `candidates` that takes the
/// connect, each tried with a socket of its own family bound to that family's
/// local address of `settings`, and sets `*connected` (when given) to that
/// candidate. Throws Error (SNTPError, I/O) with the last connect's error when
/// none does, "could not resolve to any address" when there are none, or the
/// error of a socket that cannot be opened or bound.
asio::ip::udp::socket connect_first(
    const asio::any_io_executor& executor, const SntpSettings& settings,
    std::span<const asio::ip::udp::endpoint> candidates,
    asio::ip::udp::endpoint* connected = nullptr);

}  // namespace velk
