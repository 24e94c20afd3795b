// SPDX-License-Identifier: Apache-2.0
// The samples while the jump search runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "jumps/check_time.h"
#include "jumps/results.h"
#include "time/date_time.h"

namespace velk {

/// The instant of a search key: an Instant, or whole seconds since the epoch
/// for a search whose check times are all whole seconds.
inline Instant key_instant(Instant key) { return key; }
inline Instant key_instant(int64_t seconds) { return Instant{seconds, 0}; }

/// Keys below and above every instant of the date-time range.
template <typename Key>
struct KeyBounds;
template <>
struct KeyBounds<Instant> {
  static constexpr Instant kLowest{INT64_MIN, 0};
  static constexpr Instant kHighest{INT64_MAX, 0};
};
template <>
struct KeyBounds<int64_t> {
  static constexpr int64_t kLowest = INT64_MIN;
  static constexpr int64_t kHighest = INT64_MAX;
};

/// Collects the search's samples into `results`. The search takes its
/// intervals in the order of their starts, so the samples before the current
/// start are looked up rarely and gain no neighbours: they are settled into
/// `results`, which only grows at its end. The rest, the ends of the intervals
/// still to do, wait in a short array sorted from the latest to the earliest,
/// whose back is where the search looks up and inserts; either costs a
/// comparison or two and moves a sample or two. Samples at any instant can be
/// looked up and added at any time; away from the back they cost more.
template <typename Key = Instant>
class SearchSamples {
 public:
  explicit SearchSamples(Results& results) : results_(results) {}

  /// Settles the samples before `floor` (never undone by a lower floor).
  void settle_before(Key floor) {
    if (floor_ < floor) raise_floor(floor);
  }
  /// The result at `key`, or null; valid until the next put.
  const ProbeResult* find(Key key) const {
    if (key < floor_) return find_settled(key);
    size_t position = position_of(key);
    if (position > 0 && waiting_[position - 1].key == key) {
      return &waiting_[position - 1].result;
    }
    return nullptr;
  }
  /// Adds the sample, or replaces the result at its instant.
  void put(Key key, const DateTime& time, const ProbeResult& result) {
    // Mostly the earliest of the waiting ones: it goes to the back.
    if (!(key < floor_) && (waiting_.empty() || key < waiting_.back().key)) {
      waiting_.push_back(Sample{key, time, result});
      return;
    }
    put_elsewhere(key, time, result);
  }
  /// Settles every sample; later ones go straight to the results.
  void finish() { settle_before(KeyBounds<Key>::kHighest); }

 private:
  struct Sample {
    Key key;
    DateTime time;
    ProbeResult result;
  };

  /// The position after the last sample not before `key`: the sample at
  /// `key` is just before it, if there is one, and a new one goes there.
  size_t position_of(Key key) const {
    size_t position = waiting_.size();
    while (position > 0 && waiting_[position - 1].key < key) --position;
    return position;
  }
  const ProbeResult* find_settled(Key key) const {
    std::optional<DateTime> time = date_time_at(key_instant(key));
    return time ? results_.find(*time) : nullptr;
  }
  void raise_floor(Key floor) {
    while (!waiting_.empty() && waiting_.back().key < floor) {
      const Sample& sample = waiting_.back();
      results_.append(sample.time, sample.result);
      waiting_.pop_back();
    }
    floor_ = floor;
  }
  void put_elsewhere(Key key, const DateTime& time, const ProbeResult& result) {
    if (key < floor_) {
      results_.insert_or_assign(time, result);
      return;
    }
    size_t position = position_of(key);
    if (position > 0 && waiting_[position - 1].key == key) {
      waiting_[position - 1].result = result;
      return;
    }
    waiting_.insert(waiting_.begin() + static_cast<std::ptrdiff_t>(position),
                    Sample{key, time, result});
  }

  Results& results_;
  std::vector<Sample> waiting_;          ///< at or after floor_, latest first
  Key floor_ = KeyBounds<Key>::kLowest;  ///< results_ holds all before it
};

}  // namespace velk
