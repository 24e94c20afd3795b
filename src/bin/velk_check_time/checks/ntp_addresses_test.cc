// SPDX-License-Identifier: Apache-2.0
#include "checks/ntp_addresses.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velk {
namespace {

using ::testing::ElementsAre;

// Checks the text lines for several addresses on results built by hand, so nothing is sent over
// the network. The helpers make an address with its samples and optional failure, on port 123, and
// a sample from an offset in seconds and a delay in microseconds. The cases compare every line in
// order, with and without a sample count.
AddressResult address(const char* text, std::vector<SyncResult> samples,
                      std::optional<SntpFailure> failure = std::nullopt) {
  return AddressResult{
      asio::ip::udp::endpoint(asio::ip::make_address(text), 123),
      std::move(samples), std::move(failure), std::nullopt};
}

SyncResult sample(double offset, int32_t delay_us, uint8_t stratum) {
  return SyncResult{offset, SignedDuration{0, delay_us * 1000}, stratum};
}

TEST(AddressLines, EachAddressWithItsSampleOrItsReason) {
  const std::vector<AddressResult> addresses{
      address("127.0.0.1", {},
              SntpFailure{SntpFailure::Kind::Io, "Connection refused"}),
      address("127.0.0.2", {sample(0.25, 300, 2), sample(0.2501, 120, 2)},
              SntpFailure{SntpFailure::Kind::Io,
                          "Timeout while waiting for server reply"}),
      address("127.0.0.3", {sample(-1.5, 80, 3), sample(-1.5, 90, 3),
                            sample(-1.5, 95, 3), sample(-1.5, 99, 3)}),
      address("::1", {},
              SntpFailure{SntpFailure::Kind::Protocol,
                          "Kiss-o'-Death packet received: Unknown"})};
  EXPECT_THAT(
      address_lines(addresses, Choice{1, 1}, 4),
      ElementsAre(
          "2 of 4 addresses answered:", "127.0.0.1:123: Connection refused",
          "127.0.0.2:123: offset 250ms100µs, delay 120µs, stratum 2, "
          "2 of 4 samples, shown above",
          "127.0.0.3:123: offset -1s500ms, delay 80µs, stratum 3, "
          "4 of 4 samples",
          "[::1]:123: Kiss-o'-Death packet received: Unknown"));
  EXPECT_EQ(answered(addresses), 2u);
}

// With one sample asked for, "1 of 1 samples" would say nothing, so the line goes straight on to
// "shown above".
TEST(AddressLines, OneSampleEachLeavesTheCountOut) {
  const std::vector<AddressResult> addresses{
      address("127.0.0.1", {sample(0, 50, 10)})};
  EXPECT_THAT(address_lines(addresses, Choice{0, 0}, 1),
              ElementsAre("1 of 1 addresses answered:",
                          "127.0.0.1:123: offset 0s, delay 50µs, stratum 10, "
                          "shown above"));
}

}  // namespace
}  // namespace velk
