// SPDX-License-Identifier: Apache-2.0
#include "sntp/client.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <exception>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "error/error.h"
#include "error/error_of.h"
#include "helpers/test_replies.h"
#include "sntp/outcome.h"
#include "sntp/packet.h"
#include "sntp/query.h"
#include "time/date_time.h"

namespace velk {
namespace {

using asio::ip::udp;

// make_address throws on text that is no address, so a mistyped literal can't pass unnoticed.
udp::endpoint endpoint(const char* address, uint16_t port) {
  return {asio::ip::make_address(address), port};
}

// The ports number the entries 1 to 5 as the resolver gave them, and the expected order is 2, 5,
// 1, 3, 4. The IPv4-mapped address stays among the IPv6 ones. Ordering a list that is already in
// order must change nothing.
TEST(ConnectOrder, Ipv4BeforeIpv6EachInTheResolversOrder) {
  const std::vector<udp::endpoint> resolved{
      endpoint("2001:db8::2", 1), endpoint("192.0.2.2", 2),
      endpoint("::ffff:192.0.2.9", 3), endpoint("2001:db8::1", 4),
      endpoint("192.0.2.1", 5)};
  const std::vector<udp::endpoint> order{
      endpoint("192.0.2.2", 2), endpoint("192.0.2.1", 5),
      endpoint("2001:db8::2", 1), endpoint("::ffff:192.0.2.9", 3),
      endpoint("2001:db8::1", 4)};
  EXPECT_EQ(connect_order(resolved), order);
  EXPECT_EQ(connect_order(order), order);
  EXPECT_EQ(connect_order({}), std::vector<udp::endpoint>{});
}

// Six entries shrink to three. Each stands where it was first listed within its family, and port
// 124 on the same address is kept.
TEST(ConnectOrder, AnAddressListedAgainIsAskedOnce) {
  // The same address and port; another port is another server.
  const std::vector<udp::endpoint> resolved{
      endpoint("::1", 123), endpoint("127.0.0.1", 123),
      endpoint("127.0.0.1", 123), endpoint("::1", 123),
      endpoint("127.0.0.1", 124), endpoint("127.0.0.1", 123)};
  const std::vector<udp::endpoint> order{endpoint("127.0.0.1", 123),
                                         endpoint("127.0.0.1", 124),
                                         endpoint("::1", 123)};
  EXPECT_EQ(connect_order(resolved), order);
}

// The loopback interface's index as sysfs shows it.
uint32_t loopback_index() {
  std::ifstream in("/sys/class/net/lo/ifindex");
  // Stays 0 when the file can't be opened. No interface has that index, so the caller can tell.
  uint32_t index = 0;
  in >> index;
  return index;
}

TEST(ZoneIndex, AnInterfacesNameOrIndex) {
  const uint32_t lo = loopback_index();
  ASSERT_NE(lo, 0u);
  // The second argument only serves the error text. The next call shows this: its host has no zone
  // at all.
  EXPECT_EQ(zone_index("lo", "fe80::1%lo"), lo);
  EXPECT_EQ(zone_index(std::to_string(lo), "fe80::1"), lo);
}

TEST(ZoneIndex, NoSuchInterface) {
  using namespace std::string_literals;
  // Near misses that a lax parser would accept. 4294967297 is 2^32 + 1 and would become 1 if cut
  // to 32 bits; a sign or a leading blank would pass strtoul. The s suffix keeps the NUL inside
  // "lo\0x", which as a C string would end after "lo" and name the loopback interface.
  for (const std::string& zone :
       {"velk-none0"s, "4294967295"s, "4294967297"s, "-1"s, "+1"s, " 1"s,
        "lo "s, "lo\0x"s, ""s}) {
    EXPECT_EQ(error_of([&] { zone_index(zone, "fe80::1%" + zone); }),
              "error on SNTP request: Input/output error: the zone '" + zone +
                  "' of fe80::1%" + zone + " names no network interface")
        << zone;
  }
}

// The text of the error that connect_first throws, or "" when it throws none.
std::string connect_error(const SntpSettings& settings,
                          const std::vector<udp::endpoint>& candidates) {
  // The context is never run: opening, binding and connecting are synchronous, and the sockets
  // need only its executor.
  asio::io_context io;
  return error_of(
      [&] { connect_first(io.get_executor(), settings, candidates); });
}

TEST(ConnectFirst, NoCandidates) {
  EXPECT_EQ(connect_error({}, {}),
            "error on SNTP request: Input/output error: could not resolve to "
            "any address");
}

// Nothing has to listen on port 10123, as a UDP connect sends no datagram. The default settings
// bind to any address and port 0; after the connect the system has filled in the loopback address
// and a port of its own.
TEST(ConnectFirst, EachCandidateWithASocketOfItsFamily) {
  asio::io_context io;
  for (const char* address : {"127.0.0.1", "::1"}) {
    const udp::endpoint server = endpoint(address, 10123);
    const std::vector<udp::endpoint> candidates{server};
    const udp::socket socket = connect_first(io.get_executor(), {}, candidates);
    EXPECT_EQ(socket.remote_endpoint(), server);
    EXPECT_EQ(socket.local_endpoint().address(), server.address());
    EXPECT_NE(socket.local_endpoint().port(), 0);
  }
}

// A link-local IPv6 address without a scope, and the limited broadcast
// address without SO_BROADCAST: connects that fail on any host.
const udp::endpoint kNoScope = endpoint("fe80::1", 123);
// Connecting to it is refused for lack of permission, an error other than that of kNoScope, so the
// tests can tell which of the two was reported.
const udp::endpoint kBroadcast = endpoint("255.255.255.255", 123);

// Two failures must be passed over before the loopback address connects. The candidate after it
// could connect as well, so the test also shows that the search stops at the first success.
TEST(ConnectFirst, TakesTheFirstThatConnects) {
  asio::io_context io;
  const udp::endpoint loopback = endpoint("127.0.0.1", 10123);
  const std::vector<udp::endpoint> candidates{kNoScope, kBroadcast, loopback,
                                              endpoint("::1", 10124)};
  const udp::socket socket = connect_first(io.get_executor(), {}, candidates);
  EXPECT_EQ(socket.remote_endpoint(), loopback);
}

// kNoScope comes last and fails with "invalid argument". Had the first error been kept, the text
// would be that of the broadcast address.
TEST(ConnectFirst, NoneConnectsTheLastErrorCounts) {
  EXPECT_EQ(connect_error({}, {kBroadcast, kNoScope}),
            "error on SNTP request: Input/output error: " +
                asio::error_code(asio::error::invalid_argument).message());
}

// Only the IPv6 local address is unusable. The IPv6 candidate must fail at the bind, while the
// IPv4 one must still connect, which shows that each family uses its own setting.
TEST(ConnectFirst, BindsToTheLocalAddressOfTheCandidatesFamily) {
  SntpSettings settings;
  settings.local_v6 = endpoint("2001:db8::1", 0);  // no interface has it
  EXPECT_EQ(
      connect_error(settings, {endpoint("::1", 10123)}),
      "error on SNTP request: Input/output error: " +
          asio::error_code(EADDRNOTAVAIL, asio::system_category()).message());
  EXPECT_EQ(connect_error(settings, {endpoint("127.0.0.1", 10123)}), "");
}

// The plain exchange as ntp-drift runs it without --samples and
// --every-address: one request, and the first datagram decides.
asio::awaitable<SyncResult> plain_exchange(SntpSettings settings,
                                           std::string server) {
  // Settings and server are parameters by value, so the coroutine owns them for as long as
  // query_server works with them.
  QuerySettings query;
  query.first_datagram_decides = true;
  const std::vector<AddressResult> addresses =
      co_await query_server(settings, server, query, sntp_exchange());
  // The choice is a pair of indices, an address and one of its samples, looked up in `addresses`
  // below.
  const Choice shown = chosen_sample(addresses);
  co_return addresses[shown.address].samples[shown.sample];
}

// Runs one exchange on a fresh runtime with a peer on the loopback address
// `peer_address`, named by `server` ("{port}" stands for its port), that
// answers with what `answer` makes of the request (nothing when it returns
// nullopt).
struct Exchange {
  // Set only when the exchange succeeded; `error` is then empty.
  std::optional<SyncResult> result;
  std::string error;
  std::chrono::steady_clock::duration took{};
};

// Peer and client share one io_context and one thread, so their handlers take turns and need no
// lock. The handlers hold references to the locals here, which is sound because io.run() returns
// only once no work is left.
Exchange exchange_with(
    std::function<std::optional<std::vector<uint8_t>>(const NtpPacket&)> answer,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(3000),
    const char* peer_address = "127.0.0.1",
    std::string server = "127.0.0.1:{port}") {
  asio::io_context io;
  // Port 0 lets the system choose a free port, so tests that run side by side don't collide. It is
  // read back to complete the server text.
  udp::socket peer(io, endpoint(peer_address, 0));
  // The text must contain "{port}": without it find gives npos and replace throws
  // std::out_of_range.
  server.replace(server.find("{port}"), 6,
                 std::to_string(peer.local_endpoint().port()));
  // Larger than a packet, so that a request that is too long shows in `n` instead of being cut to
  // fit.
  std::array<uint8_t, 100> request{};
  udp::endpoint client;
  // Only one receive is started, so the peer answers the first datagram at most.
  peer.async_receive_from(asio::buffer(request), client,
                          [&](asio::error_code ec, size_t n) {
                            if (ec || n != kNtpPacketSize) return;
                            NtpPacket packet;
                            std::copy_n(request.begin(), n, packet.begin());
                            if (auto reply = answer(packet)) {
                              peer.send_to(asio::buffer(*reply), client);
                            }
                          });
  SntpSettings settings;
  settings.timeout = timeout;
  Exchange run;
  const auto start = std::chrono::steady_clock::now();
  asio::co_spawn(io, plain_exchange(settings, server),
                 [&](std::exception_ptr e, SyncResult r) {
                   run.took = std::chrono::steady_clock::now() - start;
                   // Where the exchange fails before it sends anything, the receive is still
                   // pending and io.run() would never return.
                   peer.close();  // ends a receive that no request reached
                   run.error = error_of(e);
                   // On failure `r` is only a default value, so it isn't stored.
                   if (!e) run.result = r;
                 });
  io.run();
  return run;
}

TEST(PlainExchange, SendsTheRequestAndTakesTheOffset) {
  std::optional<NtpPacket> seen;
  // Taken before and after the exchange, the two times enclose the moment the request was sent as
  // well as the whole round trip.
  const NtpTimestamp before = ntp_timestamp_of(now_utc());
  const Exchange run = exchange_with([&](const NtpPacket& request) {
    seen = request;
    return server_reply(request, 5);
  });
  const NtpTimestamp after = ntp_timestamp_of(now_utc());
  ASSERT_EQ(run.error, "");
  ASSERT_TRUE(run.result);
  // The peer's clock is set 5 s ahead. The tolerance of 0.1 s leaves room for a slow loopback
  // round trip, whose uneven halves shift the offset.
  EXPECT_NEAR(run.result->clock_offset, 5.0, 0.1);
  EXPECT_EQ(run.result->stratum, 2);
  // The server takes no time between receive and transmit: the delay is the
  // whole round trip, inside the time the test measured around it.
  EXPECT_GE(run.result->round_trip_delay, (SignedDuration{0, 0}));
  EXPECT_LE(as_seconds_f64(run.result->round_trip_delay),
            seconds_between(after, before));

  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)[0], 0x23);
  // Apart from the first byte, only the last eight bytes, the time of sending, may carry anything.
  for (size_t i = 1; i < 40; ++i) EXPECT_EQ((*seen)[i], 0) << i;
  // Both halves are big-endian. Each byte is widened to uint32_t before the shift, as a byte of
  // 0x80 or more shifted by 24 wouldn't fit an int.
  const NtpTimestamp sent{
      uint32_t{(*seen)[40]} << 24 | uint32_t{(*seen)[41]} << 16 |
          uint32_t{(*seen)[42]} << 8 | (*seen)[43],
      uint32_t{(*seen)[44]} << 24 | uint32_t{(*seen)[45]} << 16 |
          uint32_t{(*seen)[46]} << 8 | (*seen)[47]};
  EXPECT_GE(seconds_between(sent, before), 0.0);
  EXPECT_GE(seconds_between(after, sent), 0.0);
}

// Three spellings of one address, all reaching the peer at ::1. The offset of -5 also covers a
// server that is behind.
TEST(PlainExchange, OverIpv6) {
  // The kernel needs no zone for ::1 and takes one that names an interface.
  for (const char* server :
       {"[::1]:{port}", "[0:0::1]:{port}", "[::1%lo]:{port}"}) {
    const Exchange run = exchange_with(
        [](const NtpPacket& request) { return server_reply(request, -5); },
        std::chrono::milliseconds(3000), "::1", server);
    ASSERT_EQ(run.error, "") << server;
    ASSERT_TRUE(run.result) << server;
    EXPECT_NEAR(run.result->clock_offset, -5.0, 0.1) << server;
  }
}

// The exchange fails while the server text is resolved, so the peer gets no request and its
// receive ends only when the completion handler closes it.
TEST(PlainExchange, AZoneThatNamesNoInterface) {
  const Exchange run = exchange_with(
      [](const NtpPacket& request) { return server_reply(request, 0); },
      std::chrono::milliseconds(3000), "::1", "[::1%velk-none0]:{port}");
  EXPECT_EQ(run.error,
            "error on SNTP request: Input/output error: the zone 'velk-none0' "
            "of ::1%velk-none0 names no network interface");
}

TEST(PlainExchange, RefusedReply) {
  const Exchange run = exchange_with([](const NtpPacket& request) {
    std::vector<uint8_t> reply = server_reply(request, 0);
    // The reply is otherwise one that the tests above accept, so the refusal is due to this byte
    // alone.
    reply[1] = 16;
    return reply;
  });
  EXPECT_EQ(
      run.error,
      "error on SNTP request: Protocol error: Server reply indicates that the "
      "server clock is not synchronized");
}

// The peer receives the request but stays silent, so only the timeout can end the exchange. The
// upper bound of 2000 ms lies below the default of 3000 ms and shows that the 300 ms of the
// settings were used.
TEST(PlainExchange, TimeoutOfTheSettings) {
  const Exchange run =
      exchange_with([](const NtpPacket&) { return std::nullopt; },
                    std::chrono::milliseconds(300));
  EXPECT_EQ(run.error,
            "error on SNTP request: Input/output error: Timeout while waiting "
            "for server "
            "reply");
  EXPECT_GE(run.took, std::chrono::milliseconds(300));
  EXPECT_LT(run.took, std::chrono::milliseconds(2000));
}

// Spelled out as literals, so that a changed default shows up here even if its constant changes
// with it.
TEST(PlainExchange, DefaultSettings) {
  const SntpSettings settings;
  EXPECT_EQ(settings.timeout, std::chrono::seconds(3));
  EXPECT_EQ(settings.local_v4, udp::endpoint(asio::ip::address_v4::any(), 0));
  EXPECT_EQ(settings.local_v6, udp::endpoint(asio::ip::address_v6::any(), 0));
  EXPECT_EQ(settings.default_port, 123);
}

}  // namespace
}  // namespace velk
