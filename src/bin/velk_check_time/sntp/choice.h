// SPDX-License-Identifier: Apache-2.0
// Which of the samples of several addresses the check shows.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "sntp/sample.h"

namespace velk {

/// A sample of one address: indices into the addresses and their samples.
struct Choice {
  size_t address = 0;
  size_t sample = 0;

  friend bool operator==(const Choice&, const Choice&) = default;
};

/// The sample with the smallest round-trip delay, the first of equal ones:
/// it carries the least error from a way out and back of unequal lengths. A
/// delay below zero counts as zero.
/// nullopt when there is none.
std::optional<size_t> least_delay(std::span<const SyncResult> samples);

/// For each address its least-delay sample; across the addresses that have
/// one, the median by offset, with equal offsets in the addresses' order.
/// With an even count, of the two middle ones the one with the smaller delay
/// (below zero counting as zero)
/// (the lower one when the delays are equal too). nullopt when no address has
/// a sample.
std::optional<Choice> choose_sample(
    std::span<const std::vector<SyncResult>> samples_per_address);

}  // namespace velk
