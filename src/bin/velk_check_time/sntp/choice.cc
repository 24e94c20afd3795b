// SPDX-License-Identifier: Apache-2.0
#include "sntp/choice.h"

#include <algorithm>

namespace velk {
namespace {

// A delay as it ranks: one below zero is within the precision of the clocks
// (check_sntp_reply refuses the others), and counts as none.
SignedDuration ranked(const SignedDuration& delay) {
  return delay < SignedDuration{} ? SignedDuration{} : delay;
}

}  // namespace

std::optional<size_t> least_delay(std::span<const SyncResult> samples) {
  if (samples.empty()) return std::nullopt;
  // min_element gives the first of equal elements, which keeps the promise for ties: delays of 5,
  // 3, 4 and 3 ms give index 1.
  const auto least =
      std::min_element(samples.begin(), samples.end(),
                       [](const SyncResult& a, const SyncResult& b) {
                         return ranked(a.round_trip_delay) < ranked(b.round_trip_delay);
                       });
  return static_cast<size_t>(least - samples.begin());
}

// Each address puts forward at most one candidate, so one with many samples weighs no more in the
// median than one with a single sample.
std::optional<Choice> choose_sample(
    std::span<const std::vector<SyncResult>> samples_per_address) {
  std::vector<Choice> candidates;
  for (size_t a = 0; a < samples_per_address.size(); ++a) {
    if (std::optional<size_t> s = least_delay(samples_per_address[a])) {
      candidates.push_back({a, *s});
    }
  }
  if (candidates.empty()) return std::nullopt;
  auto sample = [&](const Choice& c) -> const SyncResult& {
    return samples_per_address[c.address][c.sample];
  };
  // The candidates were gathered in address order, and only a stable sort keeps that order for
  // equal offsets.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const Choice& a, const Choice& b) {
                     return sample(a).clock_offset < sample(b).clock_offset;
                   });
  const size_t n = candidates.size();
  if (n % 2 == 1) return candidates[n / 2];
  // With n = 4 the middle ones are at 1 and 2. The comparison below is strict, so equal delays
  // fall to the lower one.
  const Choice& lower = candidates[n / 2 - 1];
  const Choice& upper = candidates[n / 2];
  return ranked(sample(upper).round_trip_delay) <
                 ranked(sample(lower).round_trip_delay)
             ? upper
             : lower;
}

}  // namespace velk
