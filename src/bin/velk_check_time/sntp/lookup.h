// SPDX-License-Identifier: Apache-2.0
// A name lookup that ends by a deadline, whatever the resolver does.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/ip/address.hpp>

namespace velk {

/// What a lookup found.
struct LookupOutcome {
  /// In the resolver's order.
  std::vector<asio::ip::address> addresses;
  /// The resolver's error, as Asio's resolver reports it.
  asio::error_code error;
  /// The deadline came first.
  bool timed_out = false;
};

/// Which sockets the addresses are for, as the resolver's hints say.
enum class LookupFor { Udp, Tcp };

/// Resolves `host` (with `port`, numeric) on a thread of its own, as Asio's
/// blocking resolve would, and waits for it until `deadline`. A lookup that
/// is still blocked then is left to end by itself: the process ends after
/// its report anyway. Never throws but for memory.
asio::awaitable<LookupOutcome> look_up(
    std::string host, uint16_t port, LookupFor protocol,
    std::chrono::steady_clock::time_point deadline);

}  // namespace velk
