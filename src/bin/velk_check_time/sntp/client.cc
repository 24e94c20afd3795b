// SPDX-License-Identifier: Apache-2.0
#include "sntp/client.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "error/error.h"
#include "sntp/packet.h"
#include "time/date_time.h"

namespace velk {
namespace {

using asio::ip::udp;

[[noreturn]] void fail(const asio::error_code& ec) {
  throw Error(SntpFailure{SntpFailure::Kind::Io, ec.message()});
}

[[noreturn]] void fail(std::string text) {
  throw Error(SntpFailure{SntpFailure::Kind::Io, std::move(text)});
}

// The completed and split server text; `resolved` holds its address when
// the host is one in the standard numeric form.
struct Target {
  HostPort host_port;
  std::vector<udp::endpoint> resolved;
};

Target target_of(const SntpSettings& settings, const std::string& server) {
  Target t{
      split_host_port(complete_server_address(server, settings.default_port)),
      {}};
  // An empty name would make getaddrinfo fall back to the loopback address.
  if (t.host_port.host.empty()) fail(asio::error::host_not_found);
  if (std::optional<asio::ip::address> address =
          numeric_address(t.host_port.host)) {
    // The resolver would start a thread of its own to be told the same.
    t.resolved.emplace_back(*address, t.host_port.port);
  }
  return t;
}

std::vector<udp::endpoint> endpoints_of(
    const udp::resolver::results_type& results) {
  std::vector<udp::endpoint> resolved;
  for (const auto& entry : results) resolved.push_back(entry.endpoint());
  return resolved;
}

}  // namespace

asio::awaitable<std::vector<udp::endpoint>> resolve_server(
    const SntpSettings& settings, const std::string& server) {
  Target t = target_of(settings, server);
  if (!t.resolved.empty()) co_return std::move(t.resolved);
  // No AI_ADDRCONFIG: it would hide 127.0.0.1 on a host with only loopback.
  asio::error_code ec;
  udp::resolver resolver(co_await asio::this_coro::executor);
  const udp::resolver::results_type results = co_await resolver.async_resolve(
      t.host_port.host, std::to_string(t.host_port.port),
      udp::resolver::numeric_service,
      asio::redirect_error(asio::use_awaitable, ec));
  if (ec) fail(ec);
  co_return endpoints_of(results);
}

std::vector<udp::endpoint> resolve_server_here(
    const asio::any_io_executor& executor, const SntpSettings& settings,
    const std::string& server) {
  Target t = target_of(settings, server);
  if (!t.resolved.empty()) return std::move(t.resolved);
  asio::error_code ec;
  udp::resolver resolver(executor);
  const udp::resolver::results_type results =
      resolver.resolve(t.host_port.host, std::to_string(t.host_port.port),
                       udp::resolver::numeric_service, ec);
  if (ec) fail(ec);
  return endpoints_of(results);
}

namespace {

// `authentication` (or null) lives in the frame of synchronize, which waits
// for this one.
asio::awaitable<SyncResult> exchange(
    SntpSettings settings, std::string server,
    const ExchangeAuthentication* authentication) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  const std::vector<udp::endpoint> resolved =
      co_await resolve_server(settings, server);
  udp::socket socket =
      connect_first(executor, settings, connect_order(resolved));

  asio::error_code ec;
  const NtpTimestamp request_transmit = ntp_timestamp_of(now_utc());
  const NtpPacket request = make_request(request_transmit);
  asio::const_buffer datagram = asio::buffer(request);
  std::vector<uint8_t> authenticated;
  if (authentication) {
    authenticated.assign(request.begin(), request.end());
    const std::vector<uint8_t> fields = authentication->request_fields(request);
    authenticated.insert(authenticated.end(), fields.begin(), fields.end());
    datagram = asio::buffer(authenticated);
  }
  co_await socket.async_send(datagram,
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) fail(ec);

  // A longer datagram is cut to the packet size by the receive; only an
  // authenticated exchange reads the extension fields after it.
  std::array<uint8_t, kNtpPacketSize> plain_buffer{};
  std::vector<uint8_t> authenticated_buffer;
  if (authentication) authenticated_buffer.resize(kMaxAuthenticatedReply);
  const std::span<uint8_t> buffer =
      authentication ? std::span<uint8_t>(authenticated_buffer)
                     : std::span<uint8_t>(plain_buffer);
  asio::steady_timer timer(executor, settings.timeout);
  asio::error_code receive_ec;
  asio::error_code timer_ec;
  const std::variant<size_t, std::monostate> outcome = co_await (
      socket.async_receive(
          asio::buffer(buffer.data(), buffer.size()),
          asio::redirect_error(asio::use_awaitable, receive_ec)) ||
      timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)));
  if (outcome.index() == 1) fail("Timeout while waiting for server reply");
  if (receive_ec) fail(receive_ec);
  const size_t received = std::get<0>(outcome);

  const NtpReply reply = parse_reply(std::span(buffer.data(), received));
  const NtpTimestamp received_at = ntp_timestamp_of(now_utc());
  if (authentication) {
    authentication->check_reply(reply, std::span(buffer.data(), received));
  }
  const double clock_offset =
      reply_clock_offset(reply, request_transmit, received_at);
  co_return SyncResult{clock_offset, round_trip_delay(reply, received_at),
                       reply.stratum};
}

}  // namespace

uint32_t zone_index(std::string_view zone, std::string_view host) {
  if (const uint32_t index = interface_index(zone)) return index;
  fail(unknown_zone_text(zone, host));
}

std::optional<asio::ip::address> numeric_address(const std::string& host) {
  if (const std::optional<ZonedAddress> zoned = split_zone(host)) {
    asio::ip::address_v6::bytes_type v6;
    ::inet_pton(AF_INET6, std::string(zoned->address).c_str(), v6.data());
    return asio::ip::address_v6(v6, zone_index(zoned->zone, host));
  }
  asio::ip::address_v4::bytes_type v4;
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
  std::vector<udp::endpoint> order(resolved.begin(), resolved.end());
  std::stable_partition(order.begin(), order.end(), [](const udp::endpoint& e) {
    return e.protocol() == udp::v4();
  });
  return order;
}

udp::socket connect_first(const asio::any_io_executor& executor,
                          const SntpSettings& settings,
                          std::span<const udp::endpoint> candidates,
                          udp::endpoint* connected) {
  if (candidates.empty()) fail("could not resolve to any address");
  asio::error_code ec;
  for (const udp::endpoint& candidate : candidates) {
    const bool v4 = candidate.protocol() == udp::v4();
    udp::socket socket(executor);
    socket.open(candidate.protocol(), ec);
    if (ec) fail(ec);
    socket.bind(v4 ? settings.local_v4 : settings.local_v6, ec);
    if (ec) fail(ec);
    socket.connect(candidate, ec);
    if (ec) continue;
    if (connected != nullptr) *connected = candidate;
    return socket;
  }
  fail(ec);
}

asio::awaitable<SyncResult> synchronize(
    SntpSettings settings, std::string server,
    std::optional<ExchangeAuthentication> authentication) {
  // The receive and the timer race each other; on a runtime with several
  // threads a strand keeps the exchange's handlers from running at once.
  const auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(
      asio::make_strand(executor),
      exchange(std::move(settings), std::move(server),
               authentication ? &*authentication : nullptr),
      asio::use_awaitable);
}

}  // namespace velk
