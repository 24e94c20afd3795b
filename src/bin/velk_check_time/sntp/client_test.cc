#include "sntp/client.h"

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include "error/error.h"
#include "sntp/packet.h"
#include "time/date_time.h"

namespace velk {
namespace {

using asio::ip::udp;

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return message(e);
  }
  return "";
}

TEST(ConnectFirst, NoCandidates) {
  asio::io_context io;
  udp::socket socket(io, udp::v4());
  EXPECT_EQ(error_of([&] { connect_first(socket, {}); }),
            "error on SNTP request: Input/output error: could not resolve to any address");
}

TEST(ConnectFirst, AnIpv4SocketCannotReachIpv6) {
  asio::io_context io;
  udp::socket socket(io, udp::v4());
  const std::vector<udp::endpoint> candidates{
      {asio::ip::make_address("::1"), 123}};
  EXPECT_EQ(error_of([&] { connect_first(socket, candidates); }),
            "error on SNTP request: Input/output error: " +
                asio::error_code(asio::error::address_family_not_supported).message());
}

TEST(ConnectFirst, TakesTheFirstThatConnects) {
  asio::io_context io;
  udp::socket socket(io, udp::v4());
  const udp::endpoint loopback{asio::ip::make_address("127.0.0.1"), 10123};
  const std::vector<udp::endpoint> candidates{
      {asio::ip::make_address("::1"), 123}, loopback,
      {asio::ip::make_address("127.0.0.2"), 10124}};
  connect_first(socket, candidates);
  EXPECT_EQ(socket.remote_endpoint(), loopback);
}

// Runs one exchange with `server` on a fresh runtime and a loopback peer
// that answers with what `answer` makes of the request (nothing when it
// returns nullopt).
struct Exchange {
  std::optional<SyncResult> result;
  std::string error;
  std::chrono::steady_clock::duration took{};
};

Exchange exchange_with(
    std::function<std::optional<std::vector<uint8_t>>(const NtpPacket&)> answer,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
  asio::io_context io;
  udp::socket peer(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::array<uint8_t, 100> request{};
  udp::endpoint client;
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
  asio::co_spawn(io, synchronize(settings, "127.0.0.1:" + std::to_string(
                                               peer.local_endpoint().port())),
                 [&](std::exception_ptr e, SyncResult r) {
                   run.took = std::chrono::steady_clock::now() - start;
                   peer.close();  // ends a receive that no request reached
                   if (!e) {
                     run.result = r;
                     return;
                   }
                   try {
                     std::rethrow_exception(e);
                   } catch (const Error& error) {
                     run.error = message(error);
                   }
                 });
  io.run();
  return run;
}

// A server at stratum 2 whose clock is `ahead` seconds ahead of ours.
std::vector<uint8_t> server_reply(const NtpPacket& request, int64_t ahead) {
  std::vector<uint8_t> reply(kNtpPacketSize, 0);
  reply[0] = 0x24;
  reply[1] = 2;
  std::copy_n(request.begin() + 40, 8, reply.begin() + 24);
  const NtpTimestamp now = ntp_timestamp_of(now_utc());
  const uint32_t seconds = now.seconds + static_cast<uint32_t>(ahead);
  for (size_t at : {32u, 40u}) {
    for (int i = 0; i < 4; ++i) {
      reply[at + i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));
      reply[at + 4 + i] = static_cast<uint8_t>(now.fraction >> (24 - 8 * i));
    }
  }
  return reply;
}

TEST(Synchronize, SendsTheRequestAndTakesTheOffset) {
  std::optional<NtpPacket> seen;
  const NtpTimestamp before = ntp_timestamp_of(now_utc());
  const Exchange run = exchange_with([&](const NtpPacket& request) {
    seen = request;
    return server_reply(request, 5);
  });
  const NtpTimestamp after = ntp_timestamp_of(now_utc());
  ASSERT_EQ(run.error, "");
  ASSERT_TRUE(run.result);
  EXPECT_NEAR(run.result->clock_offset, 5.0, 0.1);

  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)[0], 0x23);
  for (size_t i = 1; i < 40; ++i) EXPECT_EQ((*seen)[i], 0) << i;
  const NtpTimestamp sent{
      uint32_t{(*seen)[40]} << 24 | uint32_t{(*seen)[41]} << 16 |
          uint32_t{(*seen)[42]} << 8 | (*seen)[43],
      uint32_t{(*seen)[44]} << 24 | uint32_t{(*seen)[45]} << 16 |
          uint32_t{(*seen)[46]} << 8 | (*seen)[47]};
  EXPECT_GE(seconds_between(sent, before), 0.0);
  EXPECT_GE(seconds_between(after, sent), 0.0);
}

TEST(Synchronize, RefusedReply) {
  const Exchange run = exchange_with([](const NtpPacket& request) {
    std::vector<uint8_t> reply = server_reply(request, 0);
    reply[1] = 16;
    return reply;
  });
  EXPECT_EQ(run.error,
            "error on SNTP request: Protocol error: Server reply indicates that the "
            "server clock is not synchronized");
}

TEST(Synchronize, TimeoutOfTheSettings) {
  const Exchange run = exchange_with([](const NtpPacket&) { return std::nullopt; },
                                std::chrono::milliseconds(300));
  EXPECT_EQ(run.error,
            "error on SNTP request: Input/output error: Timeout while waiting for server "
            "reply");
  EXPECT_GE(run.took, std::chrono::milliseconds(300));
  EXPECT_LT(run.took, std::chrono::milliseconds(2000));
}

TEST(Synchronize, DefaultSettings) {
  const SntpSettings settings;
  EXPECT_EQ(settings.timeout, std::chrono::seconds(3));
  EXPECT_EQ(settings.local, udp::endpoint(asio::ip::address_v4::any(), 0));
  EXPECT_EQ(settings.default_port, 123);
}

}  // namespace
}  // namespace velk
