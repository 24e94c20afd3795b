// SPDX-License-Identifier: Apache-2.0
#include "sntp/client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <asio/ip/udp.hpp>

#include "error/error.h"
#include "sntp/lookup.h"

namespace velk {
namespace {

using asio::ip::udp;

// The completed and split server text; `resolved` holds its address when
// the host is one in the standard numeric form.
struct Target {
  HostPort host_port;
  // Empty means that the host still has to be looked up.
  std::vector<udp::endpoint> resolved;
};

Target target_of(const SntpSettings& settings, const std::string& server) {
  Target t{
      split_host_port(complete_server_address(server, settings.default_port)),
      {}};
  // An empty name would make getaddrinfo fall back to the loopback address.
  if (t.host_port.host.empty()) fail(io_failure(asio::error::host_not_found));
  // numeric_address throws for a zone that names no interface, so such a host fails here and never
  // reaches the resolver.
  if (std::optional<asio::ip::address> address =
          numeric_address(t.host_port.host)) {
    // The resolver would start a thread of its own to be told the same.
    t.resolved.emplace_back(*address, t.host_port.port);
  }
  return t;
}

}  // namespace

SntpFailure io_failure(const asio::error_code& ec) {
  return io_failure(ec.message());
}

// The coroutine keeps `settings` and `server` as references, so both must live until it has ended.
// As an asio::awaitable starts only when awaited, its errors come out of the co_await, not out of
// the call.
asio::awaitable<std::vector<udp::endpoint>> resolve_server(
    const SntpSettings& settings, const std::string& server,
    std::chrono::steady_clock::time_point deadline) {
  Target t = target_of(settings, server);
  // A numeric address ends here without suspending, and the deadline plays no part.
  if (!t.resolved.empty()) co_return std::move(t.resolved);
  const LookupOutcome found = co_await look_up(
      t.host_port.host, t.host_port.port, LookupFor::Udp, deadline);
  if (found.timed_out)
    fail(io_failure("Timeout while waiting for server reply"));
  if (found.error) fail(io_failure(found.error));
  // The lookup's addresses carry no port; each gets the one from the server text.
  std::vector<udp::endpoint> resolved;
  for (const asio::ip::address& address : found.addresses) {
    resolved.emplace_back(address, t.host_port.port);
  }
  co_return resolved;
}

uint32_t zone_index(std::string_view zone, std::string_view host) {
  // An index of 0 means that no interface was found.
  if (const uint32_t index = interface_index(zone)) return index;
  fail(io_failure(unknown_zone_text(zone, host)));
}

std::optional<asio::ip::address> numeric_address(const std::string& host) {
  // The zone is split off first because inet_pton takes no address with a '%' in it.
  if (const std::optional<ZonedAddress> zoned = split_zone(host)) {
    asio::ip::address_v6::bytes_type v6;
    ::inet_pton(AF_INET6, std::string(zoned->address).c_str(), v6.data());
    return asio::ip::address_v6(v6, zone_index(zoned->zone, host));
  }
  asio::ip::address_v4::bytes_type v4;
  // inet_pton returns 1 only for a full dotted address with four decimal parts. A short form such
  // as "127.1" matches neither family here and is left to the resolver.
  if (::inet_pton(AF_INET, host.c_str(), v4.data()) == 1) {
    return asio::ip::address_v4(v4);
  }
  asio::ip::address_v6::bytes_type v6;
  if (::inet_pton(AF_INET6, host.c_str(), v6.data()) == 1) {
    return asio::ip::address_v6(v6);
  }
  return std::nullopt;
}

std::vector<udp::endpoint> connect_order(
    std::span<const udp::endpoint> resolved) {
  std::vector<udp::endpoint> order;
  order.reserve(resolved.size());
  for (const udp::endpoint& e : resolved) {
    // The same server once, however often the resolver lists it.
    if (std::find(order.begin(), order.end(), e) == order.end()) {
      order.push_back(e);
    }
  }
  std::stable_partition(order.begin(), order.end(), [](const udp::endpoint& e) {
    return e.protocol() == udp::v4();
  });
  return order;
}

udp::socket connect_first(const asio::any_io_executor& executor,
                          const SntpSettings& settings,
                          std::span<const udp::endpoint> candidates,
                          udp::endpoint* connected) {
  if (candidates.empty()) fail(io_failure("could not resolve to any address"));
  asio::error_code ec;
  for (const udp::endpoint& candidate : candidates) {
    const bool v4 = candidate.protocol() == udp::v4();
    // A fresh socket for each candidate, as the family may change; when a connect fails, leaving
    // the loop body closes it.
    udp::socket socket(executor);
    socket.open(candidate.protocol(), ec);
    if (ec) fail(io_failure(ec));
    socket.bind(v4 ? settings.local_v4 : settings.local_v6, ec);
    if (ec) fail(io_failure(ec));
    // For UDP this sends nothing: it fixes the peer and lets the system pick a route. Success
    // doesn't show that a server answers, and only a failure here moves on to the next candidate.
    socket.connect(candidate, ec);
    if (ec) continue;
    if (connected != nullptr) *connected = candidate;
    return socket;
  }
  // Reached only after each connect has failed, so `ec` holds the error of the last one. The check
  // for an empty list above guarantees that there was one.
  fail(io_failure(ec));
}

}  // namespace velk
