// SPDX-License-Identifier: Apache-2.0
#include "checks/server_rating.h"

#include <gtest/gtest.h>

#include "error/error.h"

namespace velk {
namespace {

// Covers the two ratings of a server: the stratum against optional thresholds, with the exact
// status line, and the removal of samples by root distance. The table shows that a stratum equal
// to its threshold passes, that either threshold works alone, and that the critical one wins
// whenever it is exceeded.
TEST(ServerRating, StratumAgainstItsThresholds) {
  struct Case {
    int stratum;
    std::optional<int> warning, critical;
    Status status;
    std::string line;
  };
  const Case cases[] = {
      {5, std::nullopt, std::nullopt, Status::Ok, ""},
      {5, 5, std::nullopt, Status::Ok, ""},
      {5, 4, std::nullopt, Status::Warning,
       "WARNING: Stratum of the NTP server is 5, more than 4"},
      {5, std::nullopt, 4, Status::Critical,
       "CRITICAL: Stratum of the NTP server is 5, more than 4"},
      {5, 3, 4, Status::Critical,
       "CRITICAL: Stratum of the NTP server is 5, more than 4"},
      {5, 4, 6, Status::Warning,
       "WARNING: Stratum of the NTP server is 5, more than 4"},
      // A critical threshold below the warning one still decides.
      {5, 8, 2, Status::Critical,
       "CRITICAL: Stratum of the NTP server is 5, more than 2"},
  };
  for (const Case& c : cases) {
    const ServerRating rating = rate_stratum(c.stratum, c.warning, c.critical);
    EXPECT_EQ(rating.status, c.status) << c.line;
    EXPECT_EQ(rating.line, c.line);
  }
}

// Only the root distance matters to the refusal, so the rest stays at its defaults. 7000 becomes
// 7s and 0 ns, 100 becomes 0s and 100'000'000 ns; the remainder is below 1000, so the product fits
// an int32_t.
SyncResult sample_at(int64_t distance_ms) {
  SyncResult sample;
  sample.root_distance = SignedDuration{distance_ms / 1000,
                                        int32_t(distance_ms % 1000) * 1'000'000};
  return sample;
}

TEST(ServerRating, DistantServersLoseTheirSamples) {
  // Three outcomes against a limit of 5s: all samples kept, all refused, and one of two refused.
  // The second address has 6s and 7s in that order, so the expected "7s" shows that the later
  // refusal replaces the earlier one.
  std::vector<AddressResult> addresses(3);
  addresses[0].samples = {sample_at(10), sample_at(20)};
  addresses[1].samples = {sample_at(6000), sample_at(7000)};
  addresses[2].samples = {sample_at(6000), sample_at(100)};
  addresses[2].failure =
      SntpFailure{SntpFailure::Kind::Io, "Timeout while waiting for server reply"};
  refuse_distant_servers(addresses, SignedDuration{5, 0});

  EXPECT_EQ(addresses[0].samples.size(), 2u);
  EXPECT_FALSE(addresses[0].failure);
  // No sample left: the refusal of its last one is why.
  EXPECT_TRUE(addresses[1].samples.empty());
  // ASSERT, because the failure is dereferenced on the next line.
  ASSERT_TRUE(addresses[1].failure);
  EXPECT_EQ(sntp_text(*addresses[1].failure),
            "Protocol error: Server reply indicates a root distance of 7s, "
            "more than 5s");
  // A sample within the limit keeps the address and its own failure.
  ASSERT_EQ(addresses[2].samples.size(), 1u);
  EXPECT_EQ(addresses[2].samples[0].root_distance, (SignedDuration{0, 100'000'000}));
  EXPECT_EQ(sntp_text(*addresses[2].failure),
            "Input/output error: Timeout while waiting for server reply");
}

}  // namespace
}  // namespace velk
