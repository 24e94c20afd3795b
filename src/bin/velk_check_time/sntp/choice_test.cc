// SPDX-License-Identifier: Apache-2.0
#include "sntp/choice.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velk {

// For the failure messages of gtest.
void PrintTo(const Choice& c, std::ostream* out) {
  *out << "address " << c.address << ", sample " << c.sample;
}

namespace {

// A sample with an offset in seconds and a delay in milliseconds.
SyncResult sample(double offset, int32_t delay_ms, uint8_t stratum = 2) {
  // The delay goes into the nanoseconds and the seconds stay 0: 9 ms becomes 9'000'000. The
  // product is an int, which would overflow from 2148 ms on.
  return SyncResult{offset, SignedDuration{0, delay_ms * 1'000'000}, stratum};
}

// The smallest delay, 3 ms, occurs at index 1 and again at index 3; the earlier one must win.
TEST(LeastDelay, TheFirstOfTheSmallest) {
  EXPECT_EQ(least_delay({}), std::nullopt);
  const std::vector<SyncResult> one{sample(1, 5)};
  EXPECT_EQ(least_delay(one), 0u);
  const std::vector<SyncResult> samples{sample(1, 5), sample(2, 3),
                                        sample(3, 4), sample(4, 3)};
  EXPECT_EQ(least_delay(samples), 1u);
}

// The second sample's delay is 900 ns below zero. Compared as it stands it would be the smallest,
// so index 0 shows that both rank as zero and the first is taken.
TEST(LeastDelay, BelowZeroCountsAsZero) {
  // Within the clocks' precision: no better than a delay of zero.
  const std::vector<SyncResult> samples{
      SyncResult{1, SignedDuration{0, 0}, 2},
      SyncResult{2, SignedDuration{0, -900}, 2}};
  EXPECT_EQ(least_delay(samples), 0u);
  // The samples swap places here, so address 1 has the lower offset, 1 against 2. Were the delays
  // not raised to zero, address 0 would win with its -900 ns.
  const std::vector<std::vector<SyncResult>> two{{samples[1]}, {samples[0]}};
  // Equal delays: the lower of the two middle ones by offset.
  EXPECT_EQ(choose_sample(two), (Choice{1, 0}));
}

// `chosen` holds indices into `addresses` as given, not positions after the sort by offset.
struct ChoiceCase {
  std::string name;
  std::vector<std::vector<SyncResult>> addresses;
  std::optional<Choice> chosen;
};

// In the falseticker case the offsets sort to 0.001, 0.0015, 0.002 and 10.0. The middle two belong
// to addresses 3 and 2, their delays are equal, and the lower offset gives address 3. In the last
// case address 0 first puts forward -0.1 with 3 ms; against 0.5 with 2 ms the upper one wins.
TEST(ChooseSample, MedianAndTies) {
  const std::vector<ChoiceCase> cases{
      {"no address", {}, std::nullopt},
      {"no address with a sample", {{}, {}}, std::nullopt},
      {"one address, its least-delay sample",
       {{sample(0.5, 9), sample(0.1, 2), sample(0.3, 4)}},
       Choice{0, 1}},
      {"addresses without samples are left out",
       {{}, {sample(0.2, 3)}, {}},
       Choice{1, 0}},
      {"odd count: the middle offset, whatever the order",
       {{sample(0.3, 1)}, {sample(-0.1, 1)}, {sample(0.1, 1)}},
       Choice{2, 0}},
      {"a falseticker 10 s off among three good servers",
       {{sample(0.001, 1)},
        {sample(10.0, 1)},
        {sample(0.002, 1)},
        {sample(0.0015, 1)}},
       Choice{3, 0}},
      {"even count: the upper middle one has the smaller delay",
       {{sample(0.1, 5)}, {sample(0.2, 4)}, {sample(0.3, 1)}, {sample(0.4, 1)}},
       Choice{2, 0}},
      {"even count: the lower middle one has the smaller delay",
       {{sample(0.1, 5)}, {sample(0.2, 3)}, {sample(0.3, 4)}, {sample(0.4, 1)}},
       Choice{1, 0}},
      {"even count, equal delays: the lower offset",
       {{sample(0.4, 2)}, {sample(0.3, 2)}},
       Choice{1, 0}},
      {"equal offsets keep the addresses' order",
       {{sample(0.2, 1)}, {sample(0.2, 1)}, {sample(0.2, 1)}},
       Choice{1, 0}},
      {"the median of the least-delay samples, not of all samples",
       {{sample(5.0, 9), sample(0.1, 1)},
        {sample(0.2, 1), sample(-5.0, 9)},
        {sample(0.3, 1), sample(0.0, 2)}},
       Choice{1, 0}},
      {"a pair: the one with the smaller delay",
       {{sample(-0.2, 7), sample(-0.1, 3)}, {sample(0.5, 2)}},
       Choice{1, 0}},
  };
  for (const ChoiceCase& c : cases) {
    EXPECT_EQ(choose_sample(c.addresses), c.chosen) << c.name;
  }
}

}  // namespace
}  // namespace velk
