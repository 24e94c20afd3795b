// SPDX-License-Identifier: Apache-2.0
#include "jumps/results.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/test_times.h"

namespace velk {
namespace {

using testing::dt;
using testing::plus;
using testing::secs;

// Checks the sorted sample array through its public calls: each test builds a small set of samples
// as second offsets from one base instant, then compares the whole content as text. Samples carry
// different offsets, so the text shows both the order of the instants and which result survived
// when two met at one instant.
const DateTime kT0 = dt(2024, 1, 1, 0, 0, 0);

// The time inside the result is the same for every sample, so only the offset tells two results
// apart.
ProbeResult result_with(SignedDuration offset) {
  return ProbeResult{kT0, offset};
}

// "seconds after kT0:offset" for every sample, in order.
std::vector<std::string> listed(const Results& results) {
  std::vector<std::string> out;
  for (const auto& [t, r] : results) {
    out.push_back(std::to_string((t - kT0).seconds) + ":" +
                  to_string(r.offset));
  }
  return out;
}

TEST(Results, KeepsInstantOrderAndTheFirstSample) {
  Results results;
  EXPECT_TRUE(results.emplace(plus(kT0, secs(8)), result_with(secs(1))));
  EXPECT_TRUE(results.emplace(plus(kT0, secs(-3)), result_with(secs(2))));
  EXPECT_TRUE(results.emplace(plus(kT0, secs(4)), result_with(secs(3))));
  // The same instant written at another offset is the same sample.
  EXPECT_FALSE(
      results.emplace(dt(2024, 1, 1, 1, 0, 4, 0, 3600), result_with(secs(4))));
  // The sample at 4 keeps 3s: the refused emplace must not have written its 4s.
  EXPECT_EQ(listed(results),
            (std::vector<std::string>{"-3:2s", "4:3s", "8:1s"}));
  EXPECT_EQ(results.size(), 3u);
  EXPECT_EQ(to_string(results.begin()->first),
            "2023-12-31 23:59:57.0 +00:00:00");
  EXPECT_EQ(results.rbegin()->second.offset, secs(1));
}

TEST(Results, InsertOrAssignReplacesTheResult) {
  Results results;
  results.insert_or_assign(plus(kT0, secs(5)), result_with(secs(1)));
  results.insert_or_assign(plus(kT0, secs(5)), result_with(secs(2)));
  // An earlier instant added last has to be inserted in front of the existing entry.
  results.insert_or_assign(plus(kT0, secs(1)), result_with(secs(3)));
  EXPECT_EQ(listed(results), (std::vector<std::string>{"1:3s", "5:2s"}));
}

TEST(Results, MergeLeavesTheSamplesAlreadyThere) {
  Results results;
  results.emplace(plus(kT0, secs(1)), result_with(secs(1)));
  results.emplace(plus(kT0, secs(3)), result_with(secs(3)));
  Results other;
  other.emplace(plus(kT0, secs(2)), result_with(secs(2)));
  other.emplace(plus(kT0, secs(3)), result_with(secs(9)));
  // Instant 2 is new and moves over; instant 3 is taken, so its 9s stays behind in `other` and
  // `results` keeps 3s.
  results.merge(other);
  EXPECT_EQ(listed(results),
            (std::vector<std::string>{"1:1s", "2:2s", "3:3s"}));
  EXPECT_EQ(listed(other), (std::vector<std::string>{"3:9s"}));
}

TEST(Results, LooksUpByInstant) {
  Results results;
  results.emplace(plus(kT0, secs(5)), result_with(secs(7)));
  // 23:30:05 at half an hour behind UTC is 00:00:05 UTC on the next day, the instant stored above.
  DateTime same = dt(2023, 12, 31, 23, 30, 5, 0, -1800);
  EXPECT_TRUE(results.contains(same));
  EXPECT_EQ(results.at(same).offset, secs(7));
  EXPECT_FALSE(results.contains(plus(kT0, secs(6))));
  // Differs from the stored instant only in the fraction of its second, which is enough to be
  // another sample.
  EXPECT_FALSE(results.contains(dt(2024, 1, 1, 0, 0, 5, 1)));
  EXPECT_THROW(results.at(plus(kT0, secs(6))), std::out_of_range);
}

// append neither sorts nor compares, so the instants must be given in rising order; the binary
// search in find depends on it.
TEST(Results, AppendAddsAtTheEnd) {
  Results results;
  results.append(kT0, result_with(secs(1)));
  results.append(plus(kT0, secs(5)), result_with(secs(2)));
  results.shrink_to_fit();
  EXPECT_EQ(listed(results), (std::vector<std::string>{"0:1s", "5:2s"}));
  ASSERT_NE(results.find(plus(kT0, secs(5))), nullptr);
  EXPECT_EQ(results.find(plus(kT0, secs(5)))->offset, secs(2));
  // The search for 4 lands on the entry at 5, the first not before it, and the comparison for
  // equality turns that into null.
  EXPECT_EQ(results.find(plus(kT0, secs(4))), nullptr);
}

}  // namespace
}  // namespace velk
