// SPDX-License-Identifier: Apache-2.0
#include "jumps/results.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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

void Results::reserve(size_t n) {
  entries_.reserve(n);
  // The search fills the room in order. Its whole pages are faulted in by one
  // system call rather than by a fault each, which under an emulator costs
  // as much as a dozen probes. A kernel without MADV_POPULATE_WRITE refuses,
  // and the pages then come one fault at a time as before.
  auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  auto begin = reinterpret_cast<uintptr_t>(entries_.data());
  uintptr_t end = begin + entries_.capacity() * sizeof(value_type);
  uintptr_t first = (begin + page - 1) / page * page;
  uintptr_t last = end / page * page;
  if (first < last) {
    madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
  }
}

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
