// SPDX-License-Identifier: Apache-2.0
// The jump search's samples: every probed check time and what its probe gave,
// in the order of the instants.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "jumps/check_time.h"
#include "time/date_time.h"

namespace velk {

/// The samples, one per instant, sorted by instant; iterating gives (check
/// time, result) pairs. A sorted array rather than a tree: the search adds
/// its samples in order (see SearchSamples), and a sample then costs its 48
/// bytes and no allocation of its own.
class Results {
 public:
  using value_type = std::pair<DateTime, ProbeResult>;
  using const_iterator = std::vector<value_type>::const_iterator;
  using const_reverse_iterator =
      std::vector<value_type>::const_reverse_iterator;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const_reverse_iterator rbegin() const { return entries_.rbegin(); }
  const_reverse_iterator rend() const { return entries_.rend(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  /// The result at the instant of `t`, or null; valid until the next change.
  const ProbeResult* find(const DateTime& t) const;
  /// Whether there is a sample at the instant of `t`.
  bool contains(const DateTime& t) const { return find(t) != nullptr; }
  /// The result at the instant of `t`. Throws std::out_of_range without one.
  const ProbeResult& at(const DateTime& t) const;
  /// Adds the sample unless there is one at that instant; true if added.
  bool emplace(const DateTime& t, const ProbeResult& result);
  /// Adds the sample, or replaces the result at that instant.
  void insert_or_assign(const DateTime& t, const ProbeResult& result);
  /// Moves over the samples of `source` at instants not here yet; the others
  /// stay in `source`.
  void merge(Results& source);
  void merge(Results&& source) { merge(source); }

  /// Adds a sample after every one there; the caller keeps that order.
  void append(const DateTime& t, const ProbeResult& result) {
    entries_.push_back(value_type{t, result});
  }
  /// Adds `count` samples from `first` on after every one there; the caller
  /// keeps that order.
  void append(const value_type* first, size_t count) {
    entries_.insert(entries_.end(), first, first + count);
  }
  /// Makes room for `n` samples in all, its memory ready for writing.
  void reserve(size_t n);
  /// Gives back the room kept for further samples.
  void shrink_to_fit() { entries_.shrink_to_fit(); }

 private:
  std::vector<value_type> entries_;
};

}  // namespace velk
