// SPDX-License-Identifier: Apache-2.0
#include "sntp/query.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include "error/error.h"
#include "error/error_of.h"
#include "helpers/test_replies.h"
#include "sntp/address_text.h"
#include "sntp/outcome.h"
#include "sntp/packet.h"
#include "time/date_time.h"

namespace velk {
namespace {

using asio::ip::udp;
using std::chrono::milliseconds;

// What a peer sends back to its n-th request (from 0), each datagram after
// its delay; none: nothing.
struct Sent {
  // Used only when the delay is zero; a delayed entry has its bytes built anew when its timer
  // fires.
  std::vector<uint8_t> datagram;
  // Zero sends the datagram inside the receive handler itself; anything longer goes through a
  // timer.
  milliseconds delay{0};
};
using Reply = std::function<std::vector<Sent>(
    const std::vector<uint8_t>& request, int n)>;

std::vector<Sent> now(std::vector<uint8_t> datagram) {
  return {Sent{std::move(datagram), milliseconds(0)}};
}

Reply ahead_by(int64_t seconds) {
  // Captures the seconds by value, since the peer calls the closure long after this function has
  // returned.
  return [seconds](const std::vector<uint8_t>& request, int) {
    return now(server_reply(request, seconds));
  };
}

Reply silent() {
  return [](const std::vector<uint8_t>&, int) { return std::vector<Sent>(); };
}

// A loopback peer that answers each request with `reply` and counts them.
// A delayed datagram is a reply made when it goes out, so that its
// timestamps are those of a server that took that long.
struct Peer {
  // Its pending receive counts as work on the io_context, so run() cannot return until the socket
  // is closed.
  udp::socket socket;
  Reply reply;
  int requests = 0;
  // Shared by all receives, so a request must be copied out before the next receive starts.
  std::array<uint8_t, 100> buffer{};
  // Overwritten by each receive; anything that replies later needs its own copy.
  udp::endpoint client;
  // Owns the timers of delayed replies. Destroying a timer cancels its wait, so they stay here,
  // fired or not, until the peer goes.
  std::vector<std::unique_ptr<asio::steady_timer>> later;

  // Port 0 lets the system pick a free port, which endpoint() reads back. The receive started here
  // captures this, so a peer must never move; the tests hold peers by unique_ptr for that reason.
  Peer(asio::io_context& io, Reply r)
      : socket(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        reply(std::move(r)) {
    receive();
  }
  // Keeps one receive pending at a time: the handler answers the request, then calls this again.
  void receive() {
    socket.async_receive_from(
        asio::buffer(buffer), client, [this](asio::error_code ec, size_t n) {
          // Closing the socket completes the receive with an error; returning without starting
          // another one ends the loop.
          if (ec) return;
          // The copy outlives the shared buffer, which the next receive overwrites while a delayed
          // reply may still need the request.
          std::vector<uint8_t> request(buffer.begin(), buffer.begin() + n);
          // The callback gets the count before the increment, so the first request is 0. Requests
          // that get no reply are counted too.
          for (Sent& sent : reply(request, requests++)) {
            if (sent.delay == milliseconds(0)) {
              // Sent synchronously, so several undelayed datagrams leave in the order of the list.
              socket.send_to(asio::buffer(sent.datagram), client);
              continue;
            }
            later.push_back(std::make_unique<asio::steady_timer>(
                socket.get_executor(), sent.delay));
            // The endpoint is copied as well, because another request may have replaced client by
            // the time the timer fires.
            later.back()->async_wait(
                [this, request, to = client](asio::error_code ec) {
                  // A cancelled wait arrives with an error. A timer that had already expired when
                  // stop() ran arrives without one, so the socket is checked too.
                  if (ec || !socket.is_open()) return;
                  socket.send_to(asio::buffer(server_reply(request, 0)), to);
                });
          }
          receive();
        });
  }
  // Takes away the peer's outstanding work, the pending receive and the waiting timers, so that
  // io.run() can come to its end.
  void stop() {
    socket.close();
    for (auto& timer : later) timer->cancel();
  }
  udp::endpoint endpoint() const { return socket.local_endpoint(); }
};

// A loopback port that nothing listens on: a request there is refused.
udp::endpoint closed_port() {
  // The bind to port 0 only serves to learn a free port. The endpoint is read before the socket's
  // destructor closes it and gives the port up.
  asio::io_context io;
  udp::socket s(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return s.local_endpoint();
}

// What one query gave. A query that throws leaves results empty and its text in error; otherwise
// error is the empty string.
struct QueryRun {
  std::vector<AddressResult> results;
  std::string error;
  // Measured when the query completes, so the winding down of the peers is not part of it.
  std::chrono::steady_clock::duration took{};
};

// Queries `order` on `io` (where the peers live) and stops the peers after.
QueryRun run_query(asio::io_context& io,
                   std::vector<std::unique_ptr<Peer>>& peers,
                   std::vector<udp::endpoint> order, QuerySettings query,
                   milliseconds timeout = milliseconds(3000),
                   ExchangeRules rules = sntp_exchange()) {
  SntpSettings settings;
  // The same timeout goes into the settings and, added to the start, into the deadline, so both
  // limits agree.
  settings.timeout = timeout;
  QueryRun run;
  const auto start = std::chrono::steady_clock::now();
  // Only queues the query; it runs inside io.run() below. The handler may therefore capture locals
  // by reference, as they outlive that call.
  asio::co_spawn(
      io,
      query_addresses(settings, std::move(order), query, std::move(rules),
                      start + timeout),
      [&](std::exception_ptr e, std::vector<AddressResult> r) {
        run.took = std::chrono::steady_clock::now() - start;
        // Must happen here, on failure as well: each peer always has a receive pending, and
        // io.run() would otherwise never return.
        for (auto& peer : peers) peer->stop();
        run.error = error_of(e);
        if (!e) run.results = std::move(r);
      });
  // Blocks until the query has completed and the stopped peers' handlers have run.
  io.run();
  return run;
}

// Gives the empty string when the address ended without a failure, so that a comparison can fail
// with a message instead of reading an empty optional.
std::string failure_text(const AddressResult& r) {
  return r.failure ? sntp_text(*r.failure) : "";
}

// What the address's line would say without a sample.
std::string reason_text(const AddressResult& r) {
  return sntp_text(failure_of(r));
}

// Settings that query all addresses, with the given samples for each. A request unanswered for the
// loss time is given up and the next one sent; a datagram that matches no request does not decide
// the exchange.
QuerySettings every(int samples, milliseconds loss = milliseconds(1000)) {
  return QuerySettings{true, samples, false, loss};
}

// The same settings as every(), except that only the first address that connects is queried.
QuerySettings first_only(int samples, milliseconds loss = milliseconds(1000)) {
  return QuerySettings{false, samples, false, loss};
}

TEST(QueryAddresses, EveryAddressSampledSideBySide) {
  asio::io_context io;
  std::vector<std::unique_ptr<Peer>> peers;
  // Three different offsets tie each result to its peer: results in the wrong order would show the
  // wrong clock_offset.
  for (int64_t ahead : {1, -2, 3}) {
    peers.push_back(std::make_unique<Peer>(io, ahead_by(ahead)));
  }
  const std::vector<udp::endpoint> order{
      peers[0]->endpoint(), peers[1]->endpoint(), peers[2]->endpoint()};
  const QueryRun run = run_query(io, peers, order, every(4));
  ASSERT_EQ(run.error, "");
  // An ASSERT, because the loop below indexes three results and would read past the end of a
  // shorter vector.
  ASSERT_EQ(run.results.size(), 3u);
  const double aheads[] = {1, -2, 3};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(run.results[i].endpoint, order[i]);
    EXPECT_EQ(peers[i]->requests, 4);
    ASSERT_EQ(run.results[i].samples.size(), 4u);
    for (const SyncResult& s : run.results[i].samples) {
      // The tolerance leaves room for the time the exchange takes on loopback; the offsets
      // themselves lie at least 2 apart.
      EXPECT_NEAR(s.clock_offset, aheads[i], 0.1);
      EXPECT_EQ(s.stratum, 2);
    }
    EXPECT_EQ(run.results[i].failure, std::nullopt);
  }
  // The next request goes out as soon as the reply is in: no wait.
  EXPECT_LT(run.took, milliseconds(500));
  EXPECT_EQ(chosen_sample(run.results).address, 0u);
}

TEST(QueryAddresses, EachAddressEndsForItsOwnReason) {
  asio::io_context io;
  std::vector<std::unique_ptr<Peer>> peers;
  // Drops its first request: the loss costs one sample.
  peers.push_back(std::make_unique<Peer>(
      io, [](const std::vector<uint8_t>& request, int n) {
        return n == 0 ? std::vector<Sent>() : now(server_reply(request, 0));
      }));
  // Two good replies, then a kiss-o'-death: the two are kept.
  peers.push_back(std::make_unique<Peer>(
      io, [](const std::vector<uint8_t>& request, int n) {
        // Requests 0 and 1 get good replies, and request 2 gets the kiss code, so the failure
        // comes on the last of the three samples.
        return now(n < 2 ? server_reply(request, 0)
                         : server_reply(request, 0, 0, "RATE"));
      }));
  // Refuses its first reply outright.
  peers.push_back(
      std::make_unique<Peer>(io, [](const std::vector<uint8_t>& request, int) {
        // The 16 is what draws the "not synchronized" refusal expected below.
        return now(server_reply(request, 0, 16));
      }));
  const udp::endpoint refused = closed_port();
  const std::vector<udp::endpoint> order{peers[0]->endpoint(),
                                         peers[1]->endpoint(),
                                         peers[2]->endpoint(), refused};
  // With a loss time of 200 ms, the first peer's request 0 goes unanswered until 200 ms; requests
  // 1 and 2 then follow at once.
  const QueryRun run = run_query(io, peers, order, every(3, milliseconds(200)));
  ASSERT_EQ(run.error, "");
  ASSERT_EQ(run.results.size(), 4u);

  EXPECT_EQ(peers[0]->requests, 3);
  // A lost request uses up one of the three samples and is not sent again, and the loss alone is
  // no failure of the address.
  EXPECT_EQ(run.results[0].samples.size(), 2u);
  EXPECT_EQ(run.results[0].failure, std::nullopt);

  EXPECT_EQ(peers[1]->requests, 3);
  // A failure ends the address but leaves the samples taken before it.
  EXPECT_EQ(run.results[1].samples.size(), 2u);
  EXPECT_EQ(failure_text(run.results[1]),
            "Protocol error: Kiss-o'-Death packet received: Rate exceeded.  "
            "The server has temporarily denied access because the client "
            "exceeded the rate threshold");

  // A refused reply ends the address at once, so the other two requests are never sent.
  EXPECT_EQ(peers[2]->requests, 1);
  EXPECT_EQ(run.results[2].samples.size(), 0u);
  EXPECT_EQ(failure_text(run.results[2]),
            "Protocol error: Server reply indicates that the server clock is "
            "not synchronized");

  EXPECT_EQ(run.results[3].samples.size(), 0u);
  EXPECT_EQ(failure_text(run.results[3]),
            "Input/output error: Connection refused");

  // One lost request of 200 ms, the rest at once.
  EXPECT_GE(run.took, milliseconds(200));
  // The addresses run side by side, so the one loss is the only wait in the whole query.
  EXPECT_LT(run.took, milliseconds(1000));
}

TEST(QueryAddresses, TheDeadlineEndsTheQuery) {
  struct Case {
    int samples;
    milliseconds loss;
    // With a 400 ms deadline and 150 ms per loss, requests go out at 0, 150 and 300 ms; a fourth
    // would be due at 450 ms, hence 3. With a loss time of 1000 ms the deadline comes first, hence
    // 1.
    int requests;  // of the silent peer
  };
  // One sample waits the whole query; more are sent one loss timeout apart
  // until the deadline.
  for (const Case& c :
       {Case{1, milliseconds(1000), 1}, Case{8, milliseconds(150), 3}}) {
    asio::io_context io;
    std::vector<std::unique_ptr<Peer>> peers;
    peers.push_back(std::make_unique<Peer>(io, silent()));
    // Answers at once, to show that a silent address costs its neighbour no samples.
    peers.push_back(std::make_unique<Peer>(io, ahead_by(0)));
    const QueryRun run =
        run_query(io, peers, {peers[0]->endpoint(), peers[1]->endpoint()},
                  every(c.samples, c.loss), milliseconds(400));
    ASSERT_EQ(run.error, "") << c.samples;
    EXPECT_EQ(peers[0]->requests, c.requests) << c.samples;
    EXPECT_EQ(run.results[0].samples.size(), 0u) << c.samples;
    EXPECT_EQ(reason_text(run.results[0]),
              "Input/output error: Timeout while waiting for server reply")
        << c.samples;
    EXPECT_EQ(run.results[1].samples.size(), static_cast<size_t>(c.samples));
    // The answering peer is done early, yet the query lasts until the silent address has used up
    // its time.
    EXPECT_GE(run.took, milliseconds(400)) << c.samples;
    EXPECT_LT(run.took, milliseconds(1500)) << c.samples;
  }
}

TEST(QueryAddresses, OnlyTheFirstThatConnectsWithoutEveryAddress) {
  asio::io_context io;
  std::vector<std::unique_ptr<Peer>> peers;
  peers.push_back(std::make_unique<Peer>(io, ahead_by(5)));
  peers.push_back(std::make_unique<Peer>(io, ahead_by(0)));
  // The limited broadcast address does not take the connect.
  const udp::endpoint broadcast(asio::ip::make_address("255.255.255.255"), 123);
  const udp::endpoint first = peers[0]->endpoint();
  const QueryRun run =
      run_query(io, peers, {broadcast, first, peers[1]->endpoint()},
                first_only(2));
  ASSERT_EQ(run.error, "");
  // The address that failed to connect leaves no entry of its own; the list holds just the one
  // that was queried.
  ASSERT_EQ(run.results.size(), 1u);
  EXPECT_EQ(run.results[0].endpoint, first);
  EXPECT_EQ(run.results[0].samples.size(), 2u);
  // Once an address connects, those after it are not contacted at all.
  EXPECT_EQ(peers[1]->requests, 0);
}

TEST(QueryAddresses, AnAddressThatCannotConnectHasThatFailure) {
  asio::io_context io;
  std::vector<std::unique_ptr<Peer>> peers;
  peers.push_back(std::make_unique<Peer>(io, ahead_by(0)));
  const udp::endpoint broadcast(asio::ip::make_address("255.255.255.255"), 123);
  const QueryRun run =
      run_query(io, peers, {broadcast, peers[0]->endpoint()}, every(1));
  ASSERT_EQ(run.error, "");
  // Here the failed connect keeps its entry, at its place in the order, and does not stop the
  // address after it.
  ASSERT_EQ(run.results.size(), 2u);
  EXPECT_EQ(failure_text(run.results[0]),
            "Input/output error: " +
                asio::error_code(asio::error::access_denied).message());
  EXPECT_EQ(run.results[1].samples.size(), 1u);
  // No address at all is the connect's error, with or without every address.
  for (bool every_address : {false, true}) {
    // Each pass needs a fresh context: one that has run out of work is stopped, and run() would
    // return at once without starting the query.
    asio::io_context none;
    std::vector<std::unique_ptr<Peer>> no_peers;
    // An empty address list makes the query throw, rather than return an empty result.
    EXPECT_EQ(run_query(none, no_peers, {},
                        QuerySettings{every_address, 1, false, milliseconds(1000)})
                  .error,
              "error on SNTP request: Input/output error: could not resolve "
              "to any address");
  }
}

TEST(QueryAddresses, RulesOfTheCallersOwn) {
  // The request and the judgement come from the rules: each sees which
  // address it serves, the request its sample, the judgement every request
  // sent to its address so far, whether each was answered, and the datagram.
  asio::io_context io;
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 2; ++i) {
    peers.push_back(std::make_unique<Peer>(
        io, [](const std::vector<uint8_t>& request, int) {
          return now(request);  // an echo
        }));
  }
  // Of each address, what the judgement saw of the requests, reply by reply:
  // "<address>/<sample>" of each request, with "+" when answered.
  std::vector<std::string> seen[2];
  ExchangeRules rules{
      [](size_t address, size_t sample) {
        // The first two bytes carry the address and the sample. As the peer echoes them, the
        // judgement can tell from the datagram alone which request it answers.
        return std::vector<uint8_t>{static_cast<uint8_t>(address),
                                    static_cast<uint8_t>(sample), 7, 7};
      },
      [&seen](size_t address, std::span<const SentRequest> sent,
              std::span<const uint8_t> datagram, NtpTimestamp) -> Verdict {
        std::string requests;
        for (const SentRequest& r : sent) {
          requests += " " + std::to_string(r.datagram.at(0)) + "/" +
                      std::to_string(r.datagram.at(1)) +
                      (r.answered ? "+" : "");
        }
        // Recorded before any verdict, so seen also holds the round that ends in the refusal.
        seen[address].push_back(requests);
        if (datagram.size() != 4 || datagram[0] != address) return Discarded{};
        // The echoed sample number serves as the index into sent, which holds the address's
        // requests in the order they went out.
        const size_t k = datagram[1];
        if (address == 1 && k == 1) {
          return Answer{k, SntpFailure{SntpFailure::Kind::Protocol, "refused"}};
        }
        // The offset encodes its origin: address 1, sample 0 gives 1.0, and address 0, sample 2
        // gives 0.2. The loop at the end checks against the same sum.
        return Answer{k, SyncResult{double(sent[k].datagram[0]) + k / 10.0,
                                    {}, 1}};
      },
      4};
  const QueryRun run =
      run_query(io, peers, {peers[0]->endpoint(), peers[1]->endpoint()},
                every(3), milliseconds(3000), rules);
  ASSERT_EQ(run.error, "");
  // One request at a time: each reply is judged with the requests before
  // it answered and its own not yet.
  EXPECT_EQ(seen[0],
            (std::vector<std::string>{" 0/0", " 0/0+ 0/1", " 0/0+ 0/1+ 0/2"}));
  EXPECT_EQ(seen[1], (std::vector<std::string>{" 1/0", " 1/0+ 1/1"}));
  // The second address's second reply is refused: that ends it.
  for (size_t a = 0; a < 2; ++a) {
    // Address 0 keeps all three samples; address 1 keeps sample 0 only, as its sample 1 was
    // refused.
    ASSERT_EQ(run.results[a].samples.size(), a == 0 ? 3u : 1u) << a;
    for (size_t s = 0; s < run.results[a].samples.size(); ++s) {
      EXPECT_DOUBLE_EQ(run.results[a].samples[s].clock_offset, a + s / 10.0);
    }
  }
  EXPECT_EQ(run.results[0].failure, std::nullopt);
  EXPECT_EQ(failure_text(run.results[1]), "Protocol error: refused");
  // The refusal came on the second request, so the third was never sent.
  EXPECT_EQ(peers[1]->requests, 2);
}

TEST(QueryAddresses, ALateReplyIsTheSampleOfItsOwnRequest) {
  // Every reply 150 ms late, lost after 100 ms: each is matched to the
  // request it answers, so its delay is its own round trip.
  asio::io_context io;
  std::vector<std::unique_ptr<Peer>> peers;
  peers.push_back(std::make_unique<Peer>(
      io, [](const std::vector<uint8_t>& request, int) {
        // Only the delay matters here: the peer builds the real reply from the request after the
        // 150 ms.
        return std::vector<Sent>{Sent{request, milliseconds(150)}};
      }));
  const QueryRun run = run_query(io, peers, {peers[0]->endpoint()},
                                 first_only(4, milliseconds(100)),
                                 milliseconds(700));
  ASSERT_EQ(run.error, "");
  ASSERT_GE(run.results[0].samples.size(), 2u);
  for (const SyncResult& s : run.results[0].samples) {
    // Request 1 goes out at 100 ms and the reply to request 0 arrives at 150 ms. Credited to
    // request 1 it would show about 50 ms, below this bound.
    EXPECT_GE(s.round_trip_delay, (SignedDuration{0, 150'000'000}));
    EXPECT_LT(s.round_trip_delay, (SignedDuration{0, 250'000'000}));
  }
  EXPECT_EQ(run.results[0].failure, std::nullopt);
}

TEST(QueryAddresses, DatagramsThatAnswerNoWaitingRequestAreDiscarded) {
  // (what the peer sends for each request, samples, first datagram decides,
  // samples kept, the address's reason)
  const std::string invalid_originate =
      "Protocol error: Server reply contains invalid originate timestamp";
  struct Case {
    const char* name;
    Reply reply;
    int samples;
    bool first_decides;
    size_t kept;
    std::string reason;
  };
  // A reply that is sound except for the originate timestamp, which no longer matches what the
  // client sent.
  auto stale = [](const std::vector<uint8_t>& request) {
    std::vector<uint8_t> other = server_reply(request, 0);
    // Byte 31 is the last of that timestamp's eight bytes, so flipping its lowest bit gives the
    // smallest possible mismatch.
    other[31] ^= 1;  // the originate timestamp of no request
    return other;
  };
  const Case cases[] = {
      {"every reply twice",
       [](const std::vector<uint8_t>& request, int) {
         // The second copy arrives when its request is already answered. It must be dropped, not
         // taken for the reply to the next request, so four requests still give four samples.
         return std::vector<Sent>{{server_reply(request, 0), milliseconds(0)},
                                  {server_reply(request, 0), milliseconds(0)}};
       },
       4, false, 4, "Input/output error: Timeout while waiting for server reply"},
      {"a stale datagram before each reply",
       [=](const std::vector<uint8_t>& request, int) {
         return std::vector<Sent>{{stale(request), milliseconds(0)},
                                  {server_reply(request, 0), milliseconds(0)}};
       },
       4, false, 4, invalid_originate},
      {"stale datagrams alone",
       [=](const std::vector<uint8_t>& request, int) {
         return now(stale(request));
       },
       2, false, 0, invalid_originate},
      {"a cut datagram alone",
       [](const std::vector<uint8_t>& request, int) {
         std::vector<uint8_t> cut = server_reply(request, 0);
         // An NTP header is 48 bytes long, so this is one byte short.
         cut.resize(47);
         return now(cut);
       },
       1, false, 0, "Protocol error: Server reply packet is too short"},
      // The single plain exchange: the first datagram decides.
      {"the first datagram decides",
       [=](const std::vector<uint8_t>& request, int) {
         // The same two datagrams as in the stale-before-reply case; with the flag set, the stale
         // one settles the exchange and the good one behind it no longer counts.
         return std::vector<Sent>{{stale(request), milliseconds(0)},
                                  {server_reply(request, 0), milliseconds(0)}};
       },
       1, true, 0, invalid_originate},
  };
  for (const Case& c : cases) {
    asio::io_context io;
    std::vector<std::unique_ptr<Peer>> peers;
    peers.push_back(std::make_unique<Peer>(io, c.reply));
    QuerySettings query = first_only(c.samples, milliseconds(100));
    query.first_datagram_decides = c.first_decides;
    const QueryRun run = run_query(io, peers, {peers[0]->endpoint()}, query,
                                   milliseconds(500));
    ASSERT_EQ(run.error, "") << c.name;
    EXPECT_EQ(run.results[0].samples.size(), c.kept) << c.name;
    // Holds in every case: a discarded datagram neither uses up a sample nor triggers an extra
    // request.
    EXPECT_EQ(peers[0]->requests, c.samples) << c.name;
    // The reason stands in for a missing sample, so it is compared only where none was kept.
    if (c.kept == 0) {
      EXPECT_EQ(reason_text(run.results[0]), c.reason) << c.name;
    }
    if (c.kept == static_cast<size_t>(c.samples)) {
      // Less than one loss time, so no request sat waiting after its good reply had come.
      EXPECT_LT(run.took, milliseconds(100)) << c.name;
    }
  }
}

TEST(QueryAddresses, WhatARuleThrowsEndsTheQuery) {
  // In the request of a later sample and in the judgement: every address
  // stops, and the query throws it as it is.
  for (bool in_request : {true, false}) {
    asio::io_context io;
    std::vector<std::unique_ptr<Peer>> peers;
    // This peer must answer: its reply leads to the request for sample 1 and to the call of the
    // judgement, the two places that throw.
    peers.push_back(std::make_unique<Peer>(io, ahead_by(0)));
    // Its address is still waiting when the other one throws, so the query can end early only if
    // that wait is cut off.
    peers.push_back(std::make_unique<Peer>(io, silent()));
    ExchangeRules rules = sntp_exchange();
    // The original rules are copied out first, because the wrappers below replace them and still
    // call them.
    auto request = rules.request;
    auto judge = rules.judge;
    rules.request = [=](size_t address, size_t sample) {
      // Samples count from 0, so the first request goes out normally and the second throws.
      if (in_request && sample == 1) {
        throw Error(NtpConversionFailure{"thrown"});
      }
      return request(address, sample);
    };
    rules.judge = [=](size_t address, std::span<const SentRequest> sent,
                      std::span<const uint8_t> datagram, NtpTimestamp t4) {
      if (!in_request) throw Error(NtpConversionFailure{"thrown"});
      return judge(address, sent, datagram, t4);
    };
    const QueryRun run =
        run_query(io, peers, {peers[0]->endpoint(), peers[1]->endpoint()},
                  every(4), milliseconds(2000), rules);
    // The text is that of the thrown error itself, without the "error on SNTP request" wording of
    // an SNTP failure.
    EXPECT_EQ(run.error,
              "error converting the time received from the NTP server into a "
              "date-time: thrown")
        << in_request;
    // Far below both the 2000 ms deadline and the silent peer's 1000 ms loss time.
    EXPECT_LT(run.took, milliseconds(500)) << in_request;
  }
}

AddressResult address_result(const char* address, uint16_t port,
                             std::vector<SyncResult> samples,
                             std::optional<SntpFailure> failure) {
  return AddressResult{udp::endpoint(asio::ip::make_address(address), port),
                       std::move(samples), std::move(failure), std::nullopt};
}

TEST(ChosenSample, TheErrorNamesEachAddressOrIsTheOneAddresss) {
  const SntpFailure refused{SntpFailure::Kind::Io, "Connection refused"};
  const SntpFailure kiss{SntpFailure::Kind::Protocol,
                         "Kiss-o'-Death packet received: Unknown"};
  const std::vector<AddressResult> one{
      address_result("127.0.0.1", 123, {}, refused)};
  // With a single address its failure is the whole message, with no address named.
  EXPECT_EQ(error_of([&] { chosen_sample(one); }),
            "error on SNTP request: Input/output error: Connection refused");
  const std::vector<AddressResult> three{
      address_result("127.0.0.1", 123, {}, refused),
      address_result("127.0.0.2", 10123, {}, kiss),
      address_result("::1", 123, {}, refused)};
  // With several, each address is listed with its port and its own reason, in the order of the
  // results.
  EXPECT_EQ(error_of([&] { chosen_sample(three); }),
            "error on SNTP request: none of 3 addresses answered: "
            "127.0.0.1:123: Input/output error: Connection refused; "
            "127.0.0.2:10123: Protocol error: Kiss-o'-Death packet received: "
            "Unknown; [::1]:123: Input/output error: Connection refused");
  const std::vector<AddressResult> answered{
      address_result("127.0.0.1", 123, {}, refused),
      address_result("::1", 123, {SyncResult{0.5, {}, 3}}, kiss)};
  // Address 1, sample 0: an address that ended in a failure still counts when it gave a sample
  // before.
  EXPECT_EQ(chosen_sample(answered), (Choice{1, 0}));
}

TEST(EndpointText, PortAfterTheAddressIpv6InBrackets) {
  // Each as inet_ntop writes it (RFC 5952), the zone as its interface's
  // name, or its number where no interface has it.
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.2", "127.0.0.2:123"},
      {"0.0.0.0", "0.0.0.0:123"},
      {"255.255.255.255", "255.255.255.255:123"},
      {"::1", "[::1]:123"},
      {"::", "[::]:123"},
      {"0:0:0:0:0:0:0:1", "[::1]:123"},
      {"2001:DB8::1", "[2001:db8::1]:123"},
      {"2001:db8:0:0:1:0:0:1", "[2001:db8::1:0:0:1]:123"},
      {"2001:db8:0:1:0:0:0:1", "[2001:db8:0:1::1]:123"},
      {"2001:db8:0:1:2:3:4:5", "[2001:db8:0:1:2:3:4:5]:123"},
      {"2001:db8:aaaa:bbbb:cccc:dddd:eeee:0",
       "[2001:db8:aaaa:bbbb:cccc:dddd:eeee:0]:123"},
      {"1::", "[1::]:123"},
      {"0abc::0ff:0", "[abc::ff:0]:123"},
      {"::ffff:192.0.2.1", "[::ffff:192.0.2.1]:123"},
      // The loopback is interface 1 in every network namespace.
      {"fe80::1%1", "[fe80::1%lo]:123"},
      {"fe80::1%999999", "[fe80::1%999999]:123"},
  };
  // Of two equally long runs of zeros the first is shortened (2001:db8::1:0:0:1), otherwise the
  // longest (2001:db8:0:1::1); a single zero group stays written out.
  for (const auto& [address, text] : cases) {
    EXPECT_EQ(
        endpoint_text(udp::endpoint(asio::ip::make_address(address), 123)),
        text)
        << address;
  }
  EXPECT_EQ(endpoint_text(udp::endpoint(asio::ip::make_address("::1"), 10123)),
            "[::1]:10123");
}

TEST(EndpointText, AsInetNtopWritesIt) {
  // Groups drawn from a few values, zero the most frequent, so that runs of
  // zeros of every length and place occur.
  uint32_t state = 12345;
  // A linear congruential generator; the unsigned arithmetic wraps modulo 2^32, which is well
  // defined.
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  const uint16_t values[] = {0, 0, 0, 1, 0xabc, 0xffff, 0x10};
  for (int n = 0; n < 20000; ++n) {
    asio::ip::address_v6::bytes_type bytes{};
    for (size_t g = 0; g < 8; ++g) {
      // Takes the upper 16 bits, since the low bits of such a generator repeat after short
      // periods. The remainder indexes the seven values, three of them zero.
      const uint16_t v = values[(next() >> 16) % 7];
      // Addresses are stored high byte first: 0x0abc becomes 0x0a, 0xbc.
      bytes[2 * g] = static_cast<uint8_t>(v >> 8);
      bytes[2 * g + 1] = static_cast<uint8_t>(v);
    }
    const asio::ip::address_v6 address(bytes);
    // An ASSERT, so that the first mismatch ends the test instead of reporting up to 20000 of
    // them.
    ASSERT_EQ(endpoint_text(udp::endpoint(address, 1)),
              "[" + address.to_string() + "]:1");
  }
}

}  // namespace
}  // namespace velk
