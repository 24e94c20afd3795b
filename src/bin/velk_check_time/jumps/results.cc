// SPDX-License-Identifier: Apache-2.0
#include "jumps/results.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace velk {

namespace {

/// The first entry not before `t`.
template <typename Entries>
auto position_of(Entries& entries, const DateTime& t) {
  return std::lower_bound(
      entries.begin(), entries.end(), t,
      [](const auto& entry, const DateTime& key) { return entry.first < key; });
}

}  // namespace

const ProbeResult* Results::find(const DateTime& t) const {
  auto entry = position_of(entries_, t);
  return entry != entries_.end() && entry->first == t ? &entry->second
                                                      : nullptr;
}

const ProbeResult& Results::at(const DateTime& t) const {
  const ProbeResult* result = find(t);
  if (!result) throw std::out_of_range("no sample at that time");
  return *result;
}

bool Results::emplace(const DateTime& t, const ProbeResult& result) {
  auto entry = position_of(entries_, t);
  if (entry != entries_.end() && entry->first == t) return false;
  entries_.insert(entry, value_type{t, result});
  return true;
}

void Results::insert_or_assign(const DateTime& t, const ProbeResult& result) {
  auto entry = position_of(entries_, t);
  if (entry != entries_.end() && entry->first == t) {
    entry->second = result;
  } else {
    entries_.insert(entry, value_type{t, result});
  }
}

void Results::merge(Results& source) {
  Results kept;
  for (const auto& [t, result] : source) {
    if (!emplace(t, result)) kept.emplace(t, result);
  }
  source = std::move(kept);
}

}  // namespace velk
