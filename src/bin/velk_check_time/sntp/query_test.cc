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

#include "error/error.h"
#include "error/error_of.h"
#include "sntp/packet.h"
#include "sntp/test_replies.h"
#include "time/date_time.h"

namespace velk {
namespace {

using asio::ip::udp;
using std::chrono::milliseconds;

// What a peer sends back to its n-th request (from 0); nullopt: nothing.
using Answer = std::function<std::optional<std::vector<uint8_t>>(
    const std::vector<uint8_t>& request, int n)>;

// The reply is built from the request it answers, so nothing is kept between calls; the request
// number is ignored and a repeated request gets the same treatment.
Answer ahead_by(int64_t seconds) {
  return [seconds](const std::vector<uint8_t>& request, int) {
    return std::optional(server_reply(request, seconds));
  };
}

// An empty optional makes Peer skip the send, yet the request is still counted. The type is
// spelled out because the lambda's return type must convert to Answer's.
Answer silent() {
  return [](const std::vector<uint8_t>&, int) {
    return std::optional<std::vector<uint8_t>>();
  };
}

// A loopback peer that answers each request with `answer` and counts them.
struct Peer {
  udp::socket socket;
  Answer answer;
  int requests = 0;
  // Larger than the 48-byte SNTP request. A datagram over 100 bytes would be cut to fit.
  std::array<uint8_t, 100> buffer{};
  // Written by the pending receive and read by the reply that follows. One field is enough because
  // only one receive is outstanding at a time.
  udp::endpoint client;

  // Port 0 lets the system pick a free port, so peers don't collide with each other. The pending
  // receive holds `this`, so a Peer must stay at one address until its socket is closed and the
  // handler has run; the tests keep peers in unique_ptr for that.
  Peer(asio::io_context& io, Answer a)
      : socket(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        answer(std::move(a)) {
    receive();
  }
  // Waits for one datagram, answers it and calls itself again, which keeps the io_context supplied
  // with work until the socket is closed.
  void receive() {
    socket.async_receive_from(
        asio::buffer(buffer), client, [this](asio::error_code ec, size_t n) {
          // Closing the socket completes the receive with an error. Returning without a new
          // receive is what lets io.run() come to an end.
          if (ec) return;
          std::vector<uint8_t> request(buffer.begin(), buffer.begin() + n);
          // The post-increment hands the answer a number from 0 and counts dropped requests too:
          // after three requests the answer has seen 0, 1 and 2 and `requests` is 3.
          if (auto reply = answer(request, requests++)) {
            // A blocking send, done before the next receive is started, since that receive may
            // overwrite `client`.
            socket.send_to(asio::buffer(*reply), client);
          }
          receive();
        });
  }
  // Asks the socket, because the port is known only once the system has chosen it.
  udp::endpoint endpoint() const { return socket.local_endpoint(); }
};

// A loopback port that nothing listens on: a request there is refused.
udp::endpoint closed_port() {
  asio::io_context io;
  udp::socket s(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // The endpoint is read before the socket closes on return, which frees the port. A socket bound
  // later could be given the same port, so call this after the peers of a test exist.
  return s.local_endpoint();
}

// What a finished query left behind: `error` is empty on success, and `results` stays empty when
// the query threw.
struct QueryRun {
  std::vector<AddressResult> results;
  std::string error;
  std::chrono::steady_clock::duration took{};
};

// Queries `order` on `io` (where the peers live) and stops the peers after.
QueryRun run_query(asio::io_context& io,
                   std::vector<std::unique_ptr<Peer>>& peers,
                   std::vector<udp::endpoint> order, QuerySettings query,
                   milliseconds timeout = milliseconds(3000),
                   ExchangeRules rules = sntp_exchange()) {
  SntpSettings settings;
  settings.timeout = timeout;
  QueryRun run;
  const auto start = std::chrono::steady_clock::now();
  // The handler refers to locals of this function. That holds because io.run() below returns only
  // after the handler has run. The single run() call also gives the query the one-threaded
  // executor it requires.
  asio::co_spawn(
      io, query_addresses(settings, std::move(order), query, std::move(rules)),
      [&](std::exception_ptr e, std::vector<AddressResult> r) {
        // Taken before the peers are closed, so that their shutdown is not counted.
        run.took = std::chrono::steady_clock::now() - start;
        // Done on success and on failure alike: a peer left open would keep its receive pending,
        // and io.run() would not return.
        for (auto& peer : peers) peer->socket.close();
        run.error = error_of(e);
        if (!e) run.results = std::move(r);
      });
  io.run();
  return run;
}

// An absent failure becomes the empty string, so a comparison with an expected text fails plainly
// instead of reading an empty optional.
std::string failure_text(const AddressResult& r) {
  return r.failure ? sntp_text(*r.failure) : "";
}

QuerySettings every(int samples, milliseconds loss = milliseconds(1000)) {
  return QuerySettings{true, samples, loss};
}

TEST(QueryAddresses, EveryAddressSampledSideBySide) {
  asio::io_context io;
  std::vector<std::unique_ptr<Peer>> peers;
  for (int64_t ahead : {1, -2, 3}) {
    peers.push_back(std::make_unique<Peer>(io, ahead_by(ahead)));
  }
  const std::vector<udp::endpoint> order{
      peers[0]->endpoint(), peers[1]->endpoint(), peers[2]->endpoint()};
  const QueryRun run = run_query(io, peers, order, every(4));
  ASSERT_EQ(run.error, "");
  ASSERT_EQ(run.results.size(), 3u);
  const double aheads[] = {1, -2, 3};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(run.results[i].endpoint, order[i]);
    // Four samples take exactly four requests: nothing was lost, sent twice or sent after the last
    // reply.
    EXPECT_EQ(peers[i]->requests, 4);
    ASSERT_EQ(run.results[i].samples.size(), 4u);
    for (const SyncResult& s : run.results[i].samples) {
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
        // Request 0 is given up after 200 ms, then requests 1 and 2 are answered: three requests,
        // two samples. The lost request is not sent again on top of the three.
        return n == 0 ? std::nullopt : std::optional(server_reply(request, 0));
      }));
  // Two good replies, then a kiss-o'-death: the two are kept.
  peers.push_back(std::make_unique<Peer>(
      io, [](const std::vector<uint8_t>& request, int n) {
        // Requests 0 and 1 get good replies and request 2 the kiss, so the failure arrives with
        // two samples already stored.
        return std::optional(n < 2 ? server_reply(request, 0)
                                   : server_reply(request, 0, 0, "RATE"));
      }));
  // Refuses its first reply outright.
  peers.push_back(
      std::make_unique<Peer>(io, [](const std::vector<uint8_t>& request, int) {
        return std::optional(server_reply(request, 0, 16));
      }));
  // A UDP connect to this port succeeds, as it sends nothing. The refusal comes back only after a
  // request has gone out, so this tests a failure during the exchange rather than at the connect.
  const udp::endpoint refused = closed_port();
  const std::vector<udp::endpoint> order{peers[0]->endpoint(),
                                         peers[1]->endpoint(),
                                         peers[2]->endpoint(), refused};
  const QueryRun run = run_query(io, peers, order, every(3, milliseconds(200)));
  ASSERT_EQ(run.error, "");
  ASSERT_EQ(run.results.size(), 4u);

  EXPECT_EQ(peers[0]->requests, 3);
  EXPECT_EQ(run.results[0].samples.size(), 2u);
  // The timeout of the first request stays recorded although the two later ones succeeded: samples
  // and a failure can stand side by side in one result.
  EXPECT_EQ(failure_text(run.results[0]),
            "Input/output error: Timeout while waiting for server reply");

  EXPECT_EQ(peers[1]->requests, 3);
  EXPECT_EQ(run.results[1].samples.size(), 2u);
  EXPECT_EQ(failure_text(run.results[1]),
            "Protocol error: Kiss-o'-Death packet received: Rate exceeded.  "
            "The server has temporarily denied access because the client "
            "exceeded the rate threshold");

  // Three samples were allowed, but a reply that fails the check ends the sampling after the first
  // request.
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
  EXPECT_LT(run.took, milliseconds(1000));
}

TEST(QueryAddresses, TheDeadlineEndsTheQuery) {
  struct Case {
    int samples;
    milliseconds loss;
    // With 150 ms per loss and a 400 ms deadline, requests leave at about 0, 150 and 300 ms; a
    // fourth would be due at 450 ms, so 3 of the 8 are sent.
    int requests;  // of the silent peer
  };
  // One sample waits the whole query; more are sent one loss timeout apart
  // until the deadline.
  for (const Case& c :
       {Case{1, milliseconds(1000), 1}, Case{8, milliseconds(150), 3}}) {
    // A new context for each case: once run() has returned for lack of work, the context is
    // stopped and would not run again without a restart.
    asio::io_context io;
    std::vector<std::unique_ptr<Peer>> peers;
    peers.push_back(std::make_unique<Peer>(io, silent()));
    peers.push_back(std::make_unique<Peer>(io, ahead_by(0)));
    const QueryRun run =
        run_query(io, peers, {peers[0]->endpoint(), peers[1]->endpoint()},
                  every(c.samples, c.loss), milliseconds(400));
    ASSERT_EQ(run.error, "") << c.samples;
    EXPECT_EQ(peers[0]->requests, c.requests) << c.samples;
    EXPECT_EQ(run.results[0].samples.size(), 0u) << c.samples;
    EXPECT_EQ(failure_text(run.results[0]),
              "Input/output error: Timeout while waiting for server reply")
        << c.samples;
    // The answering peer delivers its full count within the deadline, so a silent address does not
    // hold up the sampling of another.
    EXPECT_EQ(run.results[1].samples.size(), static_cast<size_t>(c.samples));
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
                QuerySettings{false, 2, milliseconds(1000)});
  ASSERT_EQ(run.error, "");
  // The address that was passed over leaves no entry here, so index 0 is the second of `order`.
  // With every address asked, it would keep its place and carry its failure.
  ASSERT_EQ(run.results.size(), 1u);
  EXPECT_EQ(run.results[0].endpoint, first);
  EXPECT_EQ(run.results[0].samples.size(), 2u);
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
  ASSERT_EQ(run.results.size(), 2u);
  // The expected text takes its wording from the error code itself, as the system supplies that
  // message.
  EXPECT_EQ(failure_text(run.results[0]),
            "Input/output error: " +
                asio::error_code(asio::error::access_denied).message());
  EXPECT_EQ(run.results[1].samples.size(), 1u);
  // No address at all is the connect's error, with or without every address.
  for (bool every_address : {false, true}) {
    asio::io_context none;
    std::vector<std::unique_ptr<Peer>> no_peers;
    EXPECT_EQ(run_query(none, no_peers, {},
                        QuerySettings{every_address, 1, milliseconds(1000)})
                  .error,
              "error on SNTP request: Input/output error: could not resolve "
              "to any address");
  }
}

TEST(QueryAddresses, RulesOfTheCallersOwn) {
  // The request and the check come from the rules: each sees which address
  // and sample it serves, and the check the request it answers.
  asio::io_context io;
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 2; ++i) {
    peers.push_back(std::make_unique<Peer>(
        io, [](const std::vector<uint8_t>& request, int) {
          return std::optional(request);  // an echo
        }));
  }
  ExchangeRules rules{
      [](size_t address,
         int sample) -> std::variant<std::vector<uint8_t>, SntpFailure> {
        // The failure comes in place of the third request, so nothing is sent for it and the
        // second peer counts only two.
        if (address == 1 && sample == 2) {
          return SntpFailure{SntpFailure::Kind::Protocol, "no cookie left"};
        }
        // Five bytes go out and the echo returns five, but the receive size of 4 set below cuts
        // the reply. The first two bytes carry the address and sample to the check.
        return std::vector<uint8_t>{static_cast<uint8_t>(address),
                                    static_cast<uint8_t>(sample), 7, 7, 7};
      },
      [](size_t address, std::span<const uint8_t> request,
         std::span<const uint8_t> reply) -> SampleOutcome {
        // A size of 4 proves that the cut was made, and the first byte that the check was handed a
        // request of its own address.
        if (reply.size() != 4 || request[0] != address) {
          return SntpFailure{SntpFailure::Kind::Protocol, "unexpected"};
        }
        // Encodes both numbers in the offset: address 1, sample 1 gives 1 + 1 / 10.0 = 1.1, which
        // the loop below expects at that place.
        return SyncResult{double(request[0]) + request[1] / 10.0, {}, 1};
      },
      4};
  const QueryRun run =
      run_query(io, peers, {peers[0]->endpoint(), peers[1]->endpoint()},
                every(3), milliseconds(3000), rules);
  ASSERT_EQ(run.error, "");
  // The second address's third request cannot be built: that ends it.
  for (size_t a = 0; a < 2; ++a) {
    // Three samples for address 0 and two for address 1, whose third request was refused by the
    // rules.
    ASSERT_EQ(run.results[a].samples.size(), 3u - a) << a;
    for (size_t s = 0; s < 3 - a; ++s) {
      EXPECT_DOUBLE_EQ(run.results[a].samples[s].clock_offset, a + s / 10.0);
    }
  }
  EXPECT_EQ(run.results[0].failure, std::nullopt);
  EXPECT_EQ(failure_text(run.results[1]), "Protocol error: no cookie left");
  EXPECT_EQ(peers[1]->requests, 2);
}

AddressResult address_result(const char* address, uint16_t port,
                             std::vector<SyncResult> samples,
                             std::optional<SntpFailure> failure) {
  return AddressResult{udp::endpoint(asio::ip::make_address(address), port),
                       std::move(samples), std::move(failure)};
}

TEST(ChosenSample, TheErrorNamesEachAddressOrIsTheOneAddresss) {
  const SntpFailure refused{SntpFailure::Kind::Io, "Connection refused"};
  const SntpFailure kiss{SntpFailure::Kind::Protocol,
                         "Kiss-o'-Death packet received: Unknown"};
  const std::vector<AddressResult> one{
      address_result("127.0.0.1", 123, {}, refused)};
  EXPECT_EQ(error_of([&] { chosen_sample(one); }),
            "error on SNTP request: Input/output error: Connection refused");
  const std::vector<AddressResult> three{
      address_result("127.0.0.1", 123, {}, refused),
      address_result("127.0.0.2", 10123, {}, kiss),
      address_result("::1", 123, {}, refused)};
  EXPECT_EQ(error_of([&] { chosen_sample(three); }),
            "error on SNTP request: none of 3 addresses answered: "
            "127.0.0.1:123: Input/output error: Connection refused; "
            "127.0.0.2:10123: Protocol error: Kiss-o'-Death packet received: "
            "Unknown; [::1]:123: Input/output error: Connection refused");
  const std::vector<AddressResult> answered{
      address_result("127.0.0.1", 123, {}, refused),
      address_result("::1", 123, {SyncResult{0.5, {}, 3}}, kiss)};
  // Address 1, sample 0: the failure recorded beside the sample does not rule it out, and the
  // address without samples is skipped.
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
  for (const auto& [address, text] : cases) {
    EXPECT_EQ(
        endpoint_text(udp::endpoint(asio::ip::make_address(address), 123)),
        text)
        << address;
  }
  // A second port, to show that the number is taken from the endpoint and not fixed at 123.
  EXPECT_EQ(endpoint_text(udp::endpoint(asio::ip::make_address("::1"), 10123)),
            "[::1]:10123");
}

TEST(EndpointText, AsInetNtopWritesIt) {
  // Groups drawn from a few values, zero the most frequent, so that runs of
  // zeros of every length and place occur.
  uint32_t state = 12345;
  // A linear congruential generator with a fixed seed, so every run tests the same addresses.
  // Unsigned arithmetic wraps modulo 2^32, which the recurrence relies on.
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  const uint16_t values[] = {0, 0, 0, 1, 0xabc, 0xffff, 0x10};
  for (int n = 0; n < 20000; ++n) {
    asio::ip::address_v6::bytes_type bytes{};
    for (size_t g = 0; g < 8; ++g) {
      // The upper half of the state is used because the low bits of such a generator repeat after
      // short periods. Three of the seven entries are zero.
      const uint16_t v = values[(next() >> 16) % 7];
      // Address bytes are in network order, high byte first: the group 0xabc is stored as 0x0a,
      // 0xbc.
      bytes[2 * g] = static_cast<uint8_t>(v >> 8);
      bytes[2 * g + 1] = static_cast<uint8_t>(v);
    }
    const asio::ip::address_v6 address(bytes);
    // The library's own text is the reference. These addresses have no scope id, so no zone
    // appears. ASSERT stops at the first mismatch instead of reporting thousands.
    ASSERT_EQ(endpoint_text(udp::endpoint(address, 1)),
              "[" + address.to_string() + "]:1");
  }
}

}  // namespace
}  // namespace velk
