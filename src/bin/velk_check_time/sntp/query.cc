// SPDX-License-Identifier: Apache-2.0
#include "sntp/query.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "time/date_time.h"

namespace velk {
namespace {

using asio::ip::udp;
using Clock = std::chrono::steady_clock;

// One address's sampling: its socket and timer, its requests, and how far it
// got. A request goes out with a plain send, which a UDP socket completes at
// once; a receive is always pending while the address is sampled, and the
// timer waits for the latest request's loss or the deadline. A reply leaves
// the timer as it is: when it fires before the loss time of the request then
// latest, it waits again for the rest, so that a quick server costs one
// wait, not one per sample.
struct Sampler {
  explicit Sampler(const asio::any_io_executor& executor)
      : socket(executor), timer(executor) {}

  udp::socket socket;
  asio::steady_timer timer;
  size_t index = 0;
  std::vector<SentRequest> sent;
  std::vector<uint8_t> buffer;
  Clock::time_point lost_at;  ///< of the latest request
  bool waiting = false;       ///< the timer has a wait pending
  int pending = 0;            ///< handlers that have not run yet
  bool finished = false;
  bool counted = false;
};

// What the samplers share. Its handlers run on the runtime's one thread
// (driver/run.cc runs the io_context on the main thread alone), so they need
// no strand; the query's coroutine waits on `all_done`, which the last
// sampler to have no handler left cancels. What a rule throws in a handler
// stops every sampler and is thrown again by the coroutine.
struct Query {
  const ExchangeRules& rules;
  const QuerySettings& settings;
  Clock::time_point deadline;
  std::vector<AddressResult>& results;
  std::vector<std::unique_ptr<Sampler>>& samplers;
  asio::steady_timer all_done;
  size_t active = 0;
  std::exception_ptr thrown;
};

void receive(Query& q, Sampler& s);
void send_next(Query& q, Sampler& s);

void count_out(Query& q, Sampler& s) {
  if (!s.finished || s.pending != 0 || s.counted) return;
  s.counted = true;
  if (--q.active == 0) q.all_done.cancel();
}

void finish(Query& q, Sampler& s, std::optional<SntpFailure> failure) {
  if (s.finished) return;
  if (failure) q.results[s.index].failure = std::move(failure);
  s.finished = true;
  asio::error_code ignored;
  s.socket.cancel(ignored);
  s.timer.cancel();
  count_out(q, s);
}

// Runs a step of a handler: no exception leaves it, a throw ends the query.
template <typename Step>
void guarded(Query& q, Step step) {
  try {
    step();
  } catch (...) {
    if (!q.thrown) q.thrown = std::current_exception();
    for (const std::unique_ptr<Sampler>& s : q.samplers) {
      finish(q, *s, std::nullopt);
    }
  }
}

void wait_for_loss(Query& q, Sampler& s);

void on_timer(Query& q, Sampler& s, const asio::error_code& ec) {
  --s.pending;
  s.waiting = false;
  if (s.finished || ec) return count_out(q, s);
  // Set for an earlier request that has had its reply.
  if (Clock::now() < s.lost_at) return wait_for_loss(q, s);
  // The latest request is lost: it costs one sample, not the address.
  if (s.lost_at == q.deadline ||
      s.sent.size() == static_cast<size_t>(q.settings.samples)) {
    return finish(q, s, std::nullopt);
  }
  send_next(q, s);
}

void wait_for_loss(Query& q, Sampler& s) {
  s.timer.expires_at(s.lost_at);
  s.waiting = true;
  ++s.pending;
  s.timer.async_wait([&q, &s](const asio::error_code& ec) {
    guarded(q, [&] { on_timer(q, s, ec); });
  });
}

// Sends the next request and makes sure that the timer waits for it;
// finishes the address when it cannot be sent.
void send_next(Query& q, Sampler& s) {
  s.sent.push_back(SentRequest{q.rules.request(s.index, s.sent.size()), false});
  asio::error_code ec;
  s.socket.send(asio::buffer(s.sent.back().datagram), 0, ec);
  if (ec) return finish(q, s, io_failure(ec));
  s.lost_at = q.settings.samples > 1
                  ? std::min(Clock::now() + q.settings.loss_timeout, q.deadline)
                  : q.deadline;
  if (!s.waiting) wait_for_loss(q, s);
}

void on_receive(Query& q, Sampler& s, const asio::error_code& ec, size_t n) {
  --s.pending;
  if (s.finished) return count_out(q, s);
  // A refused or unreachable address, or a failed receive.
  if (ec) return finish(q, s, io_failure(ec));
  const NtpTimestamp received_at = ntp_timestamp_of(now_utc());
  Verdict verdict = q.rules.judge(s.index, s.sent,
                                  std::span(s.buffer.data(), n), received_at);
  if (Discarded* discarded = std::get_if<Discarded>(&verdict)) {
    if (q.settings.first_datagram_decides) {
      return finish(q, s, std::move(discarded->reason));
    }
    if (discarded->reason) {
      q.results[s.index].discarded = std::move(discarded->reason);
    }
    return receive(q, s);
  }
  Answer& answer = std::get<Answer>(verdict);
  s.sent[answer.request].answered = true;
  if (SntpFailure* refused = std::get_if<SntpFailure>(&answer.outcome)) {
    return finish(q, s, std::move(*refused));
  }
  q.results[s.index].samples.push_back(std::get<SyncResult>(answer.outcome));
  // A late reply to an earlier request: the latest one still waits.
  if (answer.request + 1 < s.sent.size()) return receive(q, s);
  if (s.sent.size() == static_cast<size_t>(q.settings.samples)) {
    return finish(q, s, std::nullopt);
  }
  receive(q, s);
  send_next(q, s);
}

void receive(Query& q, Sampler& s) {
  ++s.pending;
  s.socket.async_receive(asio::buffer(s.buffer),
                         [&q, &s](const asio::error_code& ec, size_t n) {
                           guarded(q, [&] { on_receive(q, s, ec, n); });
                         });
}

// Opens `socket` for the endpoint's family, binds it to that family's local
// address and connects it; the address's failure when a step fails.
std::optional<SntpFailure> connect_one(udp::socket& socket,
                                       const SntpSettings& settings,
                                       const udp::endpoint& target) {
  asio::error_code ec;
  socket.open(target.protocol(), ec);
  if (!ec) {
    socket.bind(
        target.protocol() == udp::v4() ? settings.local_v4 : settings.local_v6,
        ec);
  }
  if (!ec) socket.connect(target, ec);
  if (ec) return io_failure(ec);
  return std::nullopt;
}

// The plain judgement: the request whose transmit timestamp the datagram
// echoes, and every check on it; a datagram that echoes none of them gets the
// checks against the latest request for its reason, in their order.
Verdict judge_sntp(std::span<const SentRequest> sent,
                   std::span<const uint8_t> datagram,
                   NtpTimestamp received_at) {
  if (datagram.size() >= kNtpPacketSize) {
    const NtpTimestamp originate = originate_timestamp_of(datagram);
    for (size_t k = 0; k < sent.size(); ++k) {
      if (transmit_timestamp_of(sent[k].datagram) != originate) continue;
      if (sent[k].answered) return Discarded{};
      return Answer{k, check_sntp_reply(sent[k].datagram, datagram, received_at)};
    }
  }
  SampleOutcome checked =
      check_sntp_reply(sent.back().datagram, datagram, received_at);
  if (SntpFailure* refused = std::get_if<SntpFailure>(&checked)) {
    return Discarded{std::move(*refused)};
  }
  return Discarded{refusal("Server reply contains invalid originate timestamp")};
}

}  // namespace

asio::awaitable<std::vector<AddressResult>> query_addresses(
    SntpSettings settings, std::vector<udp::endpoint> order,
    QuerySettings query, ExchangeRules rules, Clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  query.samples = std::max(query.samples, 1);

  std::vector<AddressResult> results;
  // Samplers stay where they are: the handlers hold them by reference.
  std::vector<std::unique_ptr<Sampler>> samplers;
  auto add = [&](const udp::endpoint& endpoint) -> Sampler& {
    results.push_back(AddressResult{endpoint, {}, {}, {}});
    samplers.push_back(std::make_unique<Sampler>(executor));
    samplers.back()->index = samplers.size() - 1;
    return *samplers.back();
  };
  if (query.every_address && !order.empty()) {
    for (const udp::endpoint& endpoint : order) {
      Sampler& s = add(endpoint);
      if (std::optional<SntpFailure> failed =
              connect_one(s.socket, settings, endpoint)) {
        results.back().failure = std::move(failed);
        s.finished = true;
      }
    }
  } else {
    // As a single exchange does: the first address that takes the connect.
    udp::endpoint connected;
    udp::socket socket = connect_first(executor, settings, order, &connected);
    add(connected).socket = std::move(socket);
  }

  Query q{rules,
          query,
          deadline,
          results,
          samplers,
          asio::steady_timer(executor, Clock::time_point::max()),
          0,
          nullptr};
  for (const std::unique_ptr<Sampler>& s : samplers) {
    if (s->finished) continue;
    ++q.active;
    s->buffer.resize(rules.receive_size);
    s->sent.reserve(static_cast<size_t>(query.samples));
  }
  for (const std::unique_ptr<Sampler>& s : samplers) {
    if (s->finished) continue;
    guarded(q, [&] {
      receive(q, *s);
      send_next(q, *s);
    });
  }
  while (q.active > 0) {
    asio::error_code ec;
    co_await q.all_done.async_wait(
        asio::redirect_error(asio::use_awaitable, ec));
  }
  if (q.thrown) std::rethrow_exception(q.thrown);
  co_return results;
}

ExchangeRules sntp_exchange() {
  return ExchangeRules{
      [](size_t, size_t) {
        const NtpPacket packet = make_request(ntp_timestamp_of(now_utc()));
        return std::vector<uint8_t>(packet.begin(), packet.end());
      },
      [](size_t, std::span<const SentRequest> sent,
         std::span<const uint8_t> datagram, NtpTimestamp received_at) {
        return judge_sntp(sent, datagram, received_at);
      },
      kNtpPacketSize};
}

asio::awaitable<std::vector<AddressResult>> query_server(SntpSettings settings,
                                                         std::string server,
                                                         QuerySettings query,
                                                         ExchangeRules rules) {
  // The lookup is part of a query's time. The single exchange bounds its
  // lookup by the same time but still waits its whole time for the reply
  // once the request is out.
  const Clock::time_point lookup_deadline = Clock::now() + settings.timeout;
  std::vector<udp::endpoint> order =
      connect_order(co_await resolve_server(settings, server, lookup_deadline));
  const Clock::time_point deadline = query.first_datagram_decides
                                         ? Clock::now() + settings.timeout
                                         : lookup_deadline;
  co_return co_await query_addresses(std::move(settings), std::move(order),
                                     query, std::move(rules), deadline);
}

}  // namespace velk
