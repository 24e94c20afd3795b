// SPDX-License-Identifier: Apache-2.0
#include "sntp/query.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "time/date_time.h"

namespace velk {
namespace {

using asio::ip::udp;
using Clock = std::chrono::steady_clock;

SntpFailure io_failure(std::string text) {
  return SntpFailure{SntpFailure::Kind::Io, std::move(text)};
}

SntpFailure io_failure(const asio::error_code& ec) {
  return io_failure(ec.message());
}

// Up to `query.samples` exchanges with the address `index` on its connected
// socket, each reply checked by `rules`; a send or receive error (a refused
// or unreachable address) and a refused reply end them. Sets `result`.
asio::awaitable<void> sample_address(udp::socket& socket, size_t index,
                                     AddressResult& result,
                                     const ExchangeRules& rules,
                                     const QuerySettings& query,
                                     Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(socket.get_executor());
  std::vector<uint8_t> buffer(rules.receive_size);
  for (int sample = 0; sample < std::max(query.samples, 1); ++sample) {
    const std::vector<uint8_t> request = rules.request(index, sample);
    asio::error_code ec;
    co_await socket.async_send(asio::buffer(request),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      result.failure = io_failure(ec);
      co_return;
    }
    const Clock::time_point lost_at =
        query.samples > 1
            ? std::min(Clock::now() + query.loss_timeout, deadline)
            : deadline;
    timer.expires_at(lost_at);
    asio::error_code timer_ec;
    const std::variant<size_t, std::monostate> outcome = co_await (
        socket.async_receive(asio::buffer(buffer),
                             asio::redirect_error(asio::use_awaitable, ec)) ||
        timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)));
    if (outcome.index() == 1) {
      result.failure = io_failure("Timeout while waiting for server reply");
      if (lost_at == deadline) co_return;
      continue;
    }
    if (ec) {
      result.failure = io_failure(ec);
      co_return;
    }
    SampleOutcome checked = rules.check(
        index, request, std::span(buffer.data(), std::get<0>(outcome)));
    if (SntpFailure* refused = std::get_if<SntpFailure>(&checked)) {
      result.failure = std::move(*refused);
      co_return;
    }
    result.samples.push_back(std::get<SyncResult>(checked));
  }
}

// A socket of the endpoint's family, bound to that family's local address
// and connected; nullopt and the address's failure when a step fails.
std::optional<udp::socket> connect_one(const asio::any_io_executor& executor,
                                       const SntpSettings& settings,
                                       AddressResult& result) {
  const udp::endpoint& target = result.endpoint;
  asio::error_code ec;
  udp::socket socket(executor);
  socket.open(target.protocol(), ec);
  if (!ec) {
    socket.bind(
        target.protocol() == udp::v4() ? settings.local_v4 : settings.local_v6,
        ec);
  }
  if (!ec) socket.connect(target, ec);
  if (!ec) return socket;
  result.failure = io_failure(ec);
  return std::nullopt;
}

asio::awaitable<std::vector<AddressResult>> run_query(
    SntpSettings settings, std::vector<udp::endpoint> order,
    QuerySettings query, ExchangeRules rules) {
  const auto executor = co_await asio::this_coro::executor;

  std::vector<AddressResult> results;
  std::vector<std::optional<udp::socket>> sockets;
  if (query.every_address && !order.empty()) {
    for (const udp::endpoint& endpoint : order) {
      results.push_back(AddressResult{endpoint, {}, {}});
      sockets.push_back(connect_one(executor, settings, results.back()));
    }
  } else {
    // As a single exchange does: the first address that takes the connect.
    udp::socket socket = connect_first(executor, settings, order);
    results.push_back(AddressResult{socket.remote_endpoint(), {}, {}});
    sockets.emplace_back(std::move(socket));
  }

  // The addresses are sampled side by side; this coroutine waits on a timer
  // that the last of them cancels.
  const Clock::time_point deadline = Clock::now() + settings.timeout;
  asio::steady_timer all_done(executor, Clock::time_point::max());
  size_t pending = 0;
  std::exception_ptr failure;
  for (size_t i = 0; i < sockets.size(); ++i) {
    if (!sockets[i]) continue;
    ++pending;
    asio::co_spawn(
        executor,
        sample_address(*sockets[i], i, results[i], rules, query, deadline),
        [&](std::exception_ptr e) {
          if (e && !failure) failure = e;
          if (--pending == 0) all_done.cancel();
        });
  }
  while (pending > 0) {
    asio::error_code ec;
    co_await all_done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (failure) std::rethrow_exception(failure);
  co_return results;
}

}  // namespace

ExchangeRules sntp_exchange() {
  return ExchangeRules{
      [](size_t, int) {
        const NtpPacket packet = make_request(ntp_timestamp_of(now_utc()));
        return std::vector<uint8_t>(packet.begin(), packet.end());
      },
      [](size_t, std::span<const uint8_t> request,
         std::span<const uint8_t> reply) {
        return check_sntp_reply(request, reply);
      },
      kNtpPacketSize};
}

asio::awaitable<std::vector<AddressResult>> query_addresses(
    SntpSettings settings, std::vector<udp::endpoint> order,
    QuerySettings query, ExchangeRules rules) {
  // The samplers and the timers race each other; on a runtime with several
  // threads a strand keeps their handlers from running at once.
  const auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(
      asio::make_strand(executor),
      run_query(std::move(settings), std::move(order), query, std::move(rules)),
      asio::use_awaitable);
}

asio::awaitable<std::vector<AddressResult>> query_server(SntpSettings settings,
                                                         std::string server,
                                                         QuerySettings query,
                                                         ExchangeRules rules) {
  std::vector<udp::endpoint> order =
      connect_order(co_await resolve_server(settings, server));
  co_return co_await query_addresses(std::move(settings), std::move(order),
                                     query, std::move(rules));
}

std::string endpoint_text(const udp::endpoint& endpoint) {
  const std::string port = std::to_string(endpoint.port());
  if (endpoint.address().is_v6()) {
    return "[" + endpoint.address().to_string() + "]:" + port;
  }
  return endpoint.address().to_string() + ":" + port;
}

SntpFailure failure_of(const AddressResult& address) {
  if (address.failure) return *address.failure;
  return io_failure("Timeout while waiting for server reply");
}

Choice chosen_sample(std::span<const AddressResult> addresses) {
  std::vector<std::vector<SyncResult>> samples;
  samples.reserve(addresses.size());
  for (const AddressResult& a : addresses) samples.push_back(a.samples);
  if (std::optional<Choice> choice = choose_sample(samples)) return *choice;

  if (addresses.size() == 1) throw Error(failure_of(addresses[0]));
  std::string text =
      "none of " + std::to_string(addresses.size()) + " addresses answered";
  const char* separator = ": ";
  for (const AddressResult& a : addresses) {
    text +=
        separator + endpoint_text(a.endpoint) + ": " + sntp_text(failure_of(a));
    separator = "; ";
  }
  throw Error(SntpFailure{SntpFailure::Kind::Addresses, std::move(text)});
}

}  // namespace velk
