// SPDX-License-Identifier: Apache-2.0
// Input: a list of addresses, each a count byte (its low three bits: 0 to 7
// samples) followed by that many samples of three bytes: a signed offset, a
// signed delay and a stratum; a delay below zero ranks as zero. Few distinct values, so that equal offsets and equal
// delays, where the tie rules decide, are frequent. The choice must be a
// least-delay sample of an address that has samples, and a median of those:
// no more than half of the others on either side of it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "sntp/choice.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// A delay as the choice ranks it.
velk::SignedDuration ranked(const velk::SignedDuration& delay) {
  return std::max(delay, velk::SignedDuration{});
}

uint8_t take(std::span<const uint8_t>& bytes) {
  if (bytes.empty()) return 0;
  const uint8_t b = bytes.front();
  bytes = bytes.subspan(1);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  std::vector<std::vector<velk::SyncResult>> addresses;
  while (!bytes.empty() && addresses.size() < 64) {
    std::vector<velk::SyncResult>& samples = addresses.emplace_back();
    for (int n = take(bytes) & 7; n > 0; --n) {
      const auto offset = static_cast<int8_t>(take(bytes));
      const auto delay = static_cast<int8_t>(take(bytes));
      const uint8_t stratum = take(bytes);
      samples.push_back(
          {offset / 16.0, velk::SignedDuration{0, delay % 16}, stratum});
    }
  }

  const std::optional<velk::Choice> choice = velk::choose_sample(addresses);
  // The least-delay sample of each address that has one.
  std::vector<velk::Choice> candidates;
  for (size_t a = 0; a < addresses.size(); ++a) {
    const std::optional<size_t> least = velk::least_delay(addresses[a]);
    require(least.has_value() == !addresses[a].empty());
    if (!least) continue;
    for (size_t s = 0; s < addresses[a].size(); ++s) {
      const auto delay = ranked(addresses[a][s].round_trip_delay);
      const auto least_delay = ranked(addresses[a][*least].round_trip_delay);
      require(least_delay <= delay);
      if (s < *least) require(least_delay < delay);
    }
    candidates.push_back({a, *least});
  }
  require(choice.has_value() == !candidates.empty());
  if (!choice) return 0;
  require(std::find(candidates.begin(), candidates.end(), *choice) !=
          candidates.end());

  const velk::SyncResult& chosen = addresses[choice->address][choice->sample];
  size_t below = 0, above = 0;
  for (const velk::Choice& c : candidates) {
    const double offset = addresses[c.address][c.sample].clock_offset;
    below += offset < chosen.clock_offset;
    above += offset > chosen.clock_offset;
  }
  // An odd count has one median; an even count two middle ones, and the
  // chosen one is either.
  const size_t n = candidates.size();
  require(below <= n / 2 && above <= n / 2);
  if (n % 2 == 0) {
    // The other middle one has no smaller delay than the chosen one.
    std::vector<velk::Choice> sorted = candidates;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const velk::Choice& x, const velk::Choice& y) {
                       return addresses[x.address][x.sample].clock_offset <
                              addresses[y.address][y.sample].clock_offset;
                     });
    const velk::Choice& lower = sorted[n / 2 - 1];
    const velk::Choice& upper = sorted[n / 2];
    require(*choice == lower || *choice == upper);
    const velk::Choice& other = *choice == lower ? upper : lower;
    const auto other_delay =
        ranked(addresses[other.address][other.sample].round_trip_delay);
    require(ranked(chosen.round_trip_delay) <= other_delay);
    if (ranked(chosen.round_trip_delay) == other_delay) require(*choice == lower);
  }
  return 0;
}
