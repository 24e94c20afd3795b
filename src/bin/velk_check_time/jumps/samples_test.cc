// SPDX-License-Identifier: Apache-2.0
#include "jumps/samples.h"

#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/test_times.h"

namespace velk {
namespace {

using testing::secs;

// Holds the search's two-part store, settled results plus waiting samples, to the behaviour of a
// single ordered map. One test drives both with the same random steps and compares look-ups on the
// way and the full content after finish; the other adds a sample once everything is settled.
// Contents are compared as text, in stored order.
std::vector<std::string> listed(const Results& results) {
  std::vector<std::string> out;
  for (const auto& [t, r] : results) {
    out.push_back(to_string(t) + " " + to_string(r.offset));
  }
  return out;
}

// Random look-ups, additions and floors, the floors mostly rising as the
// search's do, give what a plain map of the instants gives.
TEST(SearchSamples, BehaveAsOneOrderedMap) {
  // The fixed seed repeats the same steps on every run, so a reported round can be reproduced.
  std::mt19937 random(4711);
  for (int round = 0; round < 200; ++round) {
    Results results;
    SearchSamples samples(results);
    std::map<Instant, ProbeResult> expected;
    int64_t floor = -20;
    for (int step = 0; step < 60; ++step) {
      // Seconds run from -30 to 29, and about one key in four lies half a second later, so keys
      // fall on both sides of the floor and of the epoch.
      Instant key{static_cast<int64_t>(random() % 60) - 30,
                  random() % 4 == 0 ? 500'000'000u : 0u};
      DateTime time = *date_time_at(key);
      switch (random() % 4) {
        case 0:
          // Moves the floor by -1 to 3; a step down must leave the settled samples as they are.
          floor += static_cast<int64_t>(random() % 5) - 1;
          samples.settle_before(Instant{floor, 0});
          break;
        case 1: {
          const ProbeResult* found = samples.find(key);
          auto it = expected.find(key);
          ASSERT_EQ(found != nullptr, it != expected.end());
          if (found) {
            EXPECT_EQ(found->offset, it->second.offset);
          }
          break;
        }
        default: {
          // The step number makes each offset unique within a round, so a result that should have
          // been replaced shows up.
          ProbeResult result{time, secs(step)};
          samples.put(key, time, result);
          expected.insert_or_assign(key, result);
        }
      }
    }
    // Samples at or after the floor reach `results` only here, so the comparison has to come
    // afterwards.
    samples.finish();
    Results reference;
    for (const auto& [key, result] : expected) {
      reference.emplace(*date_time_at(key), result);
    }
    EXPECT_EQ(listed(results), listed(reference)) << "round " << round;
  }
}

TEST(SearchSamples, AddsAfterFinishingGoToTheResults) {
  Results results;
  SearchSamples samples(results);
  Instant a{10, 0};
  samples.put(a, *date_time_at(a), ProbeResult{*date_time_at(a), secs(1)});
  samples.finish();
  Instant b{5, 0};
  // The floor is now above every key, so this earlier sample is inserted into the results before
  // the one at 10, not appended.
  samples.put(b, *date_time_at(b), ProbeResult{*date_time_at(b), secs(2)});
  EXPECT_EQ(listed(results),
            (std::vector<std::string>{"1970-01-01 0:00:05.0 +00:00:00 2s",
                                      "1970-01-01 0:00:10.0 +00:00:00 1s"}));
  ASSERT_NE(samples.find(a), nullptr);
  EXPECT_EQ(samples.find(a)->offset, secs(1));
}

}  // namespace
}  // namespace velk
