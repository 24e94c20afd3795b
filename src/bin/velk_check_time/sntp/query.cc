// SPDX-License-Identifier: Apache-2.0
#include "sntp/query.h"

#include <net/if.h>

#include <algorithm>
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

SntpFailure io_failure(std::string text) {
  return SntpFailure{SntpFailure::Kind::Io, std::move(text)};
}

SntpFailure io_failure(const asio::error_code& ec) {
  return io_failure(ec.message());
}

// One address's sampling: its socket and timer, and how far it got. The
// request goes out with a plain send, which a UDP socket completes at once;
// a receive is always pending while the address is sampled, and the timer
// waits for the current request's loss or the deadline. A reply leaves the
// timer as it is: when it fires before the loss time of the request then
// current, it waits again for the rest, so that a quick server costs one
// wait, not one per sample.
struct Sampler {
  explicit Sampler(const asio::any_io_executor& executor)
      : socket(executor), timer(executor) {}

  udp::socket socket;
  asio::steady_timer timer;
  size_t index = 0;
  std::vector<uint8_t> request;
  std::vector<uint8_t> buffer;
  int sent = 0;
  Clock::time_point lost_at;  ///< of the current request
  bool waiting = false;       ///< the timer has a wait pending
  int pending = 0;            ///< handlers that have not run yet
  bool finished = false;
  bool counted = false;
};

// What the samplers share. Its handlers run on the runtime's one thread
// (driver/run.cc runs the io_context on the main thread alone), so they need
// no strand; the query's coroutine waits on `all_done`, which the last
// sampler to have no handler left cancels.
struct Query {
  const ExchangeRules& rules;
  const QuerySettings& settings;
  Clock::time_point deadline;
  std::vector<AddressResult>& results;
  asio::steady_timer all_done;
  size_t active = 0;
};

void receive(Query& q, Sampler& s);
void send_next(Query& q, Sampler& s);

void count_out(Query& q, Sampler& s) {
  if (!s.finished || s.pending != 0 || s.counted) return;
  s.counted = true;
  if (--q.active == 0) q.all_done.cancel();
}

void finish(Query& q, Sampler& s, std::optional<SntpFailure> failure) {
  if (failure) q.results[s.index].failure = std::move(failure);
  s.finished = true;
  asio::error_code ignored;
  s.socket.cancel(ignored);
  s.timer.cancel();
  count_out(q, s);
}

void wait_for_loss(Query& q, Sampler& s);

void on_timer(Query& q, Sampler& s, const asio::error_code& ec) {
  --s.pending;
  s.waiting = false;
  if (s.finished || ec) return count_out(q, s);
  // Set for an earlier request that has had its reply.
  if (Clock::now() < s.lost_at) return wait_for_loss(q, s);
  SntpFailure lost = io_failure("Timeout while waiting for server reply");
  if (s.lost_at == q.deadline || s.sent == q.settings.samples) {
    return finish(q, s, std::move(lost));
  }
  // A lost request costs one sample, not the address.
  q.results[s.index].failure = std::move(lost);
  send_next(q, s);
}

void wait_for_loss(Query& q, Sampler& s) {
  s.timer.expires_at(s.lost_at);
  s.waiting = true;
  ++s.pending;
  s.timer.async_wait(
      [&q, &s](const asio::error_code& ec) { on_timer(q, s, ec); });
}

// Sends the next request and makes sure that the timer waits for it; finishes
// the address when its request cannot be built or sent.
void send_next(Query& q, Sampler& s) {
  std::variant<std::vector<uint8_t>, SntpFailure> request =
      q.rules.request(s.index, s.sent);
  if (SntpFailure* failed = std::get_if<SntpFailure>(&request)) {
    return finish(q, s, std::move(*failed));
  }
  s.request = std::get<std::vector<uint8_t>>(std::move(request));
  asio::error_code ec;
  s.socket.send(asio::buffer(s.request), 0, ec);
  if (ec) return finish(q, s, io_failure(ec));
  ++s.sent;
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
  SampleOutcome checked =
      q.rules.check(s.index, s.request, std::span(s.buffer.data(), n));
  if (SntpFailure* refused = std::get_if<SntpFailure>(&checked)) {
    return finish(q, s, std::move(*refused));
  }
  q.results[s.index].samples.push_back(std::get<SyncResult>(checked));
  if (s.sent == q.settings.samples) return finish(q, s, std::nullopt);
  receive(q, s);
  send_next(q, s);
}

void receive(Query& q, Sampler& s) {
  ++s.pending;
  s.socket.async_receive(asio::buffer(s.buffer),
                         [&q, &s](const asio::error_code& ec, size_t n) {
                           on_receive(q, s, ec, n);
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

}  // namespace

asio::awaitable<std::vector<AddressResult>> query_addresses(
    SntpSettings settings, std::vector<udp::endpoint> order,
    QuerySettings query, ExchangeRules rules) {
  const auto executor = co_await asio::this_coro::executor;
  query.samples = std::max(query.samples, 1);

  std::vector<AddressResult> results;
  // Samplers stay where they are: the handlers hold them by reference.
  std::vector<std::unique_ptr<Sampler>> samplers;
  auto add = [&](const udp::endpoint& endpoint) -> Sampler& {
    results.push_back(AddressResult{endpoint, {}, {}});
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
          Clock::now() + settings.timeout,
          results,
          asio::steady_timer(executor, Clock::time_point::max()),
          0};
  for (const std::unique_ptr<Sampler>& s : samplers) {
    if (s->finished) continue;
    ++q.active;
    s->buffer.resize(rules.receive_size);
    receive(q, *s);
    send_next(q, *s);
  }
  while (q.active > 0) {
    asio::error_code ec;
    co_await q.all_done.async_wait(
        asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return results;
}

ExchangeRules sntp_exchange() {
  return ExchangeRules{
      [](size_t, int) -> std::variant<std::vector<uint8_t>, SntpFailure> {
        const NtpPacket packet = make_request(ntp_timestamp_of(now_utc()));
        return std::vector<uint8_t>(packet.begin(), packet.end());
      },
      [](size_t, std::span<const uint8_t> request,
         std::span<const uint8_t> reply) {
        return check_sntp_reply(request, reply);
      },
      kNtpPacketSize};
}

asio::awaitable<std::vector<AddressResult>> query_server(SntpSettings settings,
                                                         std::string server,
                                                         QuerySettings query,
                                                         ExchangeRules rules) {
  std::vector<udp::endpoint> order = connect_order(resolve_server_here(
      co_await asio::this_coro::executor, settings, server));
  co_return co_await query_addresses(std::move(settings), std::move(order),
                                     query, std::move(rules));
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string v4_text(const asio::ip::address_v4::bytes_type& b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
         std::to_string(b[2]) + "." + std::to_string(b[3]);
}

// As inet_ntop writes it (RFC 5952): lower-case hex groups without leading
// zeros, the longest run of two or more zero groups (the first of equal ones)
// as "::", an IPv4-mapped or -compatible address with its IPv4 part dotted;
// then the zone, as the name of its interface where there is one.
std::string v6_text(const asio::ip::address_v6& address) {
  const asio::ip::address_v6::bytes_type b = address.to_bytes();
  int groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = b[2 * i] << 8 | b[2 * i + 1];
  int run_at = -1, run_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > run_length) run_at = i, run_length = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string text;
  // An IPv4-mapped or IPv4-compatible address ends in its IPv4 part.
  const bool dotted = run_at == 0 && (run_length == 6 ||
                                      (run_length == 5 && groups[5] == 0xffff));
  if (dotted) {
    text = run_length == 6 ? "::" : "::ffff:";
    text += v4_text({b[12], b[13], b[14], b[15]});
  }
  for (int i = 0; i < 8 && !dotted; ++i) {
    if (i == run_at) {
      text += "::";
      i += run_length - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    bool digits = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = groups[i] >> shift & 0xf;
      if (digit == 0 && !digits && shift != 0) continue;
      digits = true;
      text += kHexDigits[digit];
    }
  }
  if (address.scope_id() != 0) {
    char name[IF_NAMESIZE];
    text += '%';
    text += ::if_indextoname(address.scope_id(), name) != nullptr
                ? std::string(name)
                : std::to_string(address.scope_id());
  }
  return text;
}

}  // namespace

// Written here rather than by the address's to_string, whose inet_ntop,
// sprintf and strcat would be symbols more for the loader to bind in every
// run of the program, this one's or not.
std::string endpoint_text(const udp::endpoint& endpoint) {
  const std::string port = std::to_string(endpoint.port());
  if (endpoint.address().is_v6()) {
    return "[" + v6_text(endpoint.address().to_v6()) + "]:" + port;
  }
  return v4_text(endpoint.address().to_v4().to_bytes()) + ":" + port;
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
