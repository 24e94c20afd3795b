// The SNTP client: one RFC 4330 client exchange over UDP.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "sntp/server_address.h"

namespace velk {

/// How the client talks to a server.
struct SntpSettings {
  /// How long to wait for the reply after the request went out.
  std::chrono::milliseconds timeout{3000};
  /// An IPv4 socket on any interface, port chosen by the system.
  asio::ip::udp::endpoint local{asio::ip::address_v4::any(), 0};
  uint16_t default_port = kNtpPort;
};

/// The outcome of an exchange.
struct SyncResult {
  double clock_offset = 0;  ///< seconds, positive when the server is ahead
};

/// One exchange with `server` (a host or address, with or without a port):
/// resolve, connect, send the request, wait for the reply and check it. Runs
/// on a strand of the calling coroutine's executor. Throws Error (SNTPError)
/// on failure.
asio::awaitable<SyncResult> synchronize(SntpSettings settings,
                                        std::string server);

/// Connects `socket` to the first of `candidates` that takes the connect.
/// Throws Error (SNTPError, I/O) with the last connect's error when none
/// does, or "could not resolve to any address" when there are none.
void connect_first(asio::ip::udp::socket& socket,
                   std::span<const asio::ip::udp::endpoint> candidates);

}  // namespace velk
