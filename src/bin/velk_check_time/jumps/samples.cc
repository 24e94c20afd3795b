// SPDX-License-Identifier: Apache-2.0
#include "jumps/samples.h"

#include <optional>

namespace velk {

// Keeps the samples split at floor_: those before it lie in the results, the rest wait in an array
// sorted latest first. Raising the floor moves samples across from the back, earliest first, which
// is the order append() relies on.
void SearchSamples::raise_floor(Instant floor) {
  while (!waiting_.empty() && waiting_.back().key < floor) {
    const Sample& sample = waiting_.back();
    results_.append(sample.time, sample.result);
    waiting_.pop_back();
  }
  floor_ = floor;
}

const ProbeResult* SearchSamples::find_settled(Instant key) const {
  // A key without a date-time cannot have a sample, so it gives null.
  std::optional<DateTime> time = date_time_at(key);
  return time ? results_.find(*time) : nullptr;
}

void SearchSamples::put(Instant key, const DateTime& time,
                        const ProbeResult& result) {
  if (key < floor_) {
    results_.insert_or_assign(time, result);
    return;
  }
  // With 9, 7, 3 waiting, both 7 and 5 give position 2: 7 matches the entry before it, 5 goes in
  // there.
  size_t position = position_of(key);
  if (position > 0 && waiting_[position - 1].key == key) {
    waiting_[position - 1].result = result;
    return;
  }
  waiting_.insert(waiting_.begin() + static_cast<std::ptrdiff_t>(position),
                  Sample{key, time, result});
}

void SearchSamples::finish() {
  // After every instant of the date-time range.
  settle_before(Instant{INT64_MAX, 0});
}

}  // namespace velk
