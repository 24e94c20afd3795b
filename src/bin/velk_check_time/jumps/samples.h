// SPDX-License-Identifier: Apache-2.0
// The samples while the jump search runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jumps/check_time.h"
#include "jumps/results.h"
#include "time/date_time.h"

namespace velk {

/// Collects the search's samples into `results`. The search takes its
/// intervals in the order of their starts, so the samples before the current
/// start are looked up rarely and gain no neighbours: they are settled into
/// `results`, which only grows at its end. The rest, the ends of the intervals
/// still to do, wait in a short array sorted from the latest to the earliest,
/// whose back is where the search looks up and inserts; either costs a
/// comparison or two and moves a sample or two. Samples at any instant can be
/// looked up and added at any time; away from the back they cost more.
class SearchSamples {
 public:
  explicit SearchSamples(Results& results) : results_(results) {}

  /// Settles the samples before `floor` (never undone by a lower floor).
  void settle_before(Instant floor) {
    if (floor_ < floor) raise_floor(floor);
  }
  /// The result at `key`, or null; valid until the next put.
  const ProbeResult* find(Instant key) const {
    if (key < floor_) return find_settled(key);
    size_t position = position_of(key);
    if (position > 0 && waiting_[position - 1].key == key) {
      return &waiting_[position - 1].result;
    }
    return nullptr;
  }
  /// Adds the sample, or replaces the result at its instant.
  void put(Instant key, const DateTime& time, const ProbeResult& result);
  /// Settles every sample; later ones go straight to the results.
  void finish();

 private:
  struct Sample {
    Instant key;
    DateTime time;
    ProbeResult result;
  };

  /// The position after the last sample not before `key`: the sample at
  /// `key` is just before it, if there is one, and a new one goes there.
  size_t position_of(Instant key) const {
    size_t position = waiting_.size();
    while (position > 0 && waiting_[position - 1].key < key) --position;
    return position;
  }
  const ProbeResult* find_settled(Instant key) const;
  void raise_floor(Instant floor);

  Results& results_;
  std::vector<Sample> waiting_;  ///< at or after floor_, latest first
  Instant floor_{INT64_MIN, 0};  ///< results_ holds everything before it
};

}  // namespace velk
