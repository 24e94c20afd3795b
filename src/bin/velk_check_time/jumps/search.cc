// SPDX-License-Identifier: Apache-2.0
// The jump search in its three forms: search_intervals on instants, the same
// on whole seconds, and bisect_seconds, the walk for whole seconds in
// one-second buckets from an earlier to a later end. search_jumps picks the
// cheapest form that the parameters allow. What they share, and what makes
// the two faster forms mere shortcuts: wherever the search written out
// plainly in the unit test applies (whole-second buckets from 1970 on, and
// whole seconds in one-second buckets anywhere), each form probes the same
// check times in the same order, earliest unfinished interval first, and ends
// with the same samples; everywhere, no check time leaves the bucketed ends
// and the search ends. The tests that hold them to it:
// Search.WholeSecondBucketsAfter1970ProbeAsThePlainSearch and
// Search.WholeSecondsInOneSecondBucketsProbeAsThePlainSearch (the probes and
// samples of the plain search), Search.ChecksStayBetweenTheBucketedEnds (the
// bounds, and the end), and Search.StopBeforeAnyProbeKeepsTheSamplesSoFar (a
// stop keeps the samples of the probes before it). What the RTC is left at,
// on every way out, is restore_on_error.h's part.
#include "jumps/search.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "error/error.h"
#include "jumps/bucketize.h"
#include "jumps/check_times.h"
#include "jumps/restore_on_error.h"
#include "jumps/samples.h"
#include "log/log.h"
#include "log/panic.h"
#include "rtc_time/rtc_time_wrapper.h"

namespace velk {
namespace {

/// Half the length, truncated toward zero on the count of nanoseconds; the
/// length is positive.
SignedDuration half_of(SignedDuration length) {
  int64_t odd_second = length.seconds % 2;
  // Whole seconds halve into parts of one sign already.
  if (length.nanoseconds == 0) {
    return SignedDuration{
        length.seconds / 2,
        static_cast<int32_t>(odd_second * kNanosPerSecond / 2)};
  }
  return *make_duration(
      length.seconds / 2,
      (odd_second * kNanosPerSecond + length.nanoseconds) / 2);
}

/// (start, end) of an interval still to look at. The search works on keys
/// (instants, or whole seconds where every check time is one) and writes
/// date-times only for the probes and the samples.
template <typename Key>
using Interval = std::pair<Key, Key>;

/// Adds an interval to `pending`, which is sorted from the interval to be
/// taken last to the one to be taken next: a min-priority queue that is cheap
/// for this search, whose new intervals almost always come next.
template <typename Key>
inline void schedule(std::vector<Interval<Key>>& pending,
                     const Interval<Key>& interval) {
  if (pending.empty() || interval < pending.back()) {
    pending.push_back(interval);
    return;
  }
  auto at = pending.end();
  while (at != pending.begin() && *(at - 1) < interval) --at;
  pending.insert(at, interval);
}

/// The length of an interval; whole seconds need no carry.
SignedDuration length_between(Instant start, Instant end) {
  return end - start;
}
SignedDuration length_between(int64_t start, int64_t end) {
  return SignedDuration{end - start, 0};
}

/// The start of the second halfway along an interval longer than zero.
Instant mid_point_of(Instant start, SignedDuration length) {
  return Instant{(start + half_of(length)).seconds, 0};
}
/// The same for whole seconds: half the length truncated toward zero, then
/// the fraction of a negative odd length's half dropped toward the past,
/// which is a floor division.
int64_t mid_point_of(int64_t start, SignedDuration length) {
  return start + (length.seconds >> 1);
}

/// A check time into its bucket; the default bucket of one second leaves a
/// whole second as it is.
Instant bucketized(Instant t, const SignedDuration& bucket) {
  return bucketize_check_time(t, bucket);
}
/// The bucket of whole seconds, for a bucket size of whole seconds, which
/// keeps the fraction zero.
int64_t bucketized(int64_t t, const SignedDuration& bucket) {
  if (bucket.seconds == 1) return t;
  return bucketize(Instant{t, 0}, bucket).seconds;
}

/// The TRACE record of a split; out of line, away from the probe loop.
[[gnu::noinline, gnu::cold]] void log_mid_point(Instant start, Instant end,
                                                Instant mid) {
  log::event(log::Level::Trace, log::kTarget,
             fmt::format("Calculated mid point between {} and {} to be {}",
                         jump_time_text(check_time_at(start)),
                         jump_time_text(check_time_at(end)),
                         jump_time_text(check_time_at(mid))));
}

/// Takes the intervals earliest first, probes the ends it has no sample of
/// and splits what is longer than its resolution, until none is left or
/// `stop_requested()` asks to stop before a probe. `probe(date_time)` gives
/// the probe's result.
template <typename Key, typename Probe, typename StopRequested>
void search_intervals(Key first, Key last, const SearchParams& params,
                      Results& results, const Probe& probe,
                      const StopRequested& stop_requested) {
  const SignedDuration& bucket = params.check_bucket_size;
  std::vector<Interval<Key>> times_to_check;
  schedule(times_to_check, {first, last});

  SearchSamples<Key> samples(results);
  CheckTimes check_times;
  const bool trace = log::enabled(log::Level::Trace, log::kTarget);
  while (!times_to_check.empty()) {
    auto [start, end_time] = times_to_check.back();
    times_to_check.pop_back();
    // Later intervals seldom reach below this one: settle what lies before.
    samples.settle_before(std::min(start, end_time));

    const ProbeResult* start_sample = samples.find(start);
    const ProbeResult* end_sample = samples.find(end_time);
    SignedDuration start_offset;
    SignedDuration end_offset;
    if (!start_sample && !end_sample) {
      DateTime start_date_time = check_times.at(key_instant(start));
      DateTime end_date_time = check_times.at(key_instant(end_time));
      if (stop_requested()) break;
      ProbeResult start_result = probe(start_date_time);
      if (stop_requested()) break;
      ProbeResult end_result = probe(end_date_time);
      // A zero-length interval probes one time twice; the second result stays.
      samples.put(start, start_date_time, start_result);
      samples.put(end_time, end_date_time, end_result);
      start_offset =
          start == end_time ? end_result.offset : start_result.offset;
      end_offset = end_result.offset;
    } else if (!end_sample) {
      start_offset = start_sample->offset;
      if (stop_requested()) break;
      DateTime end_date_time = check_times.at(key_instant(end_time));
      ProbeResult end_result = probe(end_date_time);
      samples.put(end_time, end_date_time, end_result);
      end_offset = end_result.offset;
    } else if (!start_sample) {
      end_offset = end_sample->offset;
      if (stop_requested()) break;
      DateTime start_date_time = check_times.at(key_instant(start));
      ProbeResult start_result = probe(start_date_time);
      samples.put(start, start_date_time, start_result);
      start_offset = start_result.offset;
    } else {
      start_offset = start_sample->offset;
      end_offset = end_sample->offset;
    }

    const SignedDuration& resolution = start_offset == end_offset
                                           ? params.resolution_no_jump
                                           : params.resolution_jump;
    SignedDuration length = length_between(start, end_time);
    if (!(length > resolution)) continue;

    // To the start of its second.
    Key mid_point = mid_point_of(start, length);
    if (trace) {
      log_mid_point(key_instant(start), key_instant(end_time),
                    key_instant(mid_point));
    }

    Key mid = bucketized(mid_point, bucket);
    // An interval that cannot be split strictly inside is as fine as the
    // buckets allow; splitting it again would give it back unchanged.
    if (!(start < mid && mid < end_time)) continue;
    // Bucketing the ends again may move them inward only: with a bucket size
    // that is not whole seconds, or an end with a fraction before 1970, they
    // would otherwise walk outward a second per split toward the epoch and
    // the search would not end. Bucketing moves a time toward the epoch, so
    // only a start before it and an end from it on can move at all.
    const Key epoch{};
    Key left =
        start < epoch ? std::max(start, bucketized(start, bucket)) : start;
    Key right = end_time >= epoch
                    ? std::min(end_time, bucketized(end_time, bucket))
                    : end_time;
    // The later one first: both then go to the back.
    schedule(times_to_check, {mid, right});
    schedule(times_to_check, {left, mid});
  }
  samples.finish();
}

/// A probed end of an interval of whole seconds.
struct Boundary {
  int64_t seconds;
  DateTime time;
  ProbeResult result;
};

/// The search where every split is plain bisection: whole seconds from an
/// earlier to a later end, buckets of one second. The intervals still to do
/// then lie side by side, so the search is a walk along them: `left` is the
/// start of the current one, `rights` the ends of it and of those after it,
/// the nearest at the back, each with its sample. It probes the same times
/// in the same order as search_intervals and settles every sample, in order,
/// once the walk has passed it.
// Hot, as are the functions it calls for every probe: the link puts them side
// by side, so that the loop runs in few pages of code.
template <typename Probe, typename StopRequested>
[[gnu::hot]] void bisect_seconds(int64_t first, int64_t last,
                                 const SearchParams& params, Results& results,
                                 const Probe& probe,
                                 const StopRequested& stop_requested) {
  CheckTimes check_times;
  const bool trace = log::enabled(log::Level::Trace, log::kTarget);
  DateTime first_time = check_times.at(Instant{first, 0});
  DateTime last_time = check_times.at(Instant{last, 0});
  // The loop's own probe is the one inlined.
  auto probe_end = [&](const DateTime& t) __attribute__((noinline)) {
    return probe(t);
  };
  if (stop_requested()) return;
  ProbeResult first_result = probe_end(first_time);
  if (stop_requested()) return;
  ProbeResult last_result = probe_end(last_time);

  // Settled samples gather here and go to the results a batch at a time.
  std::array<Results::value_type, 8> settled;
  size_t settled_count = 0;
  auto flush = [&]() __attribute__((noinline)) {
    results.append(settled.data(), settled_count);
    settled_count = 0;
  };
  auto settle = [&](const Boundary& sample) {
    settled[settled_count++] = {sample.time, sample.result};
    if (settled_count == settled.size()) flush();
  };
  Boundary left{first, first_time, first_result};
  // Each end pushed halves the interval it ends, and no interval of the
  // date-time range is 2^40 seconds long: 41 ends at most wait at a time.
  std::array<Boundary, 41> rights;
  size_t waiting = 0;
  rights[waiting++] = Boundary{last, last_time, last_result};
  while (true) {
    const Boundary& right = rights[waiting - 1];
    int64_t length = right.seconds - left.seconds;
    const SignedDuration& resolution = left.result.offset == right.result.offset
                                           ? params.resolution_no_jump
                                           : params.resolution_jump;
    if (SignedDuration{length, 0} > resolution) {
      int64_t mid = left.seconds + length / 2;
      if (trace) {
        log_mid_point(Instant{left.seconds, 0}, Instant{right.seconds, 0},
                      Instant{mid, 0});
      }
      // Strictly inside from two seconds on.
      if (mid != left.seconds) {
        if (stop_requested()) break;
        DateTime mid_time = check_times.at(Instant{mid, 0});
        ProbeResult mid_result = probe(mid_time);
        if (waiting == rights.size()) [[unlikely]] {
          panic("the jump search's walk went deeper than its intervals halve");
        }
        rights[waiting++] = Boundary{mid, mid_time, mid_result};
        continue;
      }
    }
    // Done with this interval: its start is final.
    settle(left);
    left = rights[--waiting];
    if (waiting == 0) break;
  }
  settle(left);
  while (waiting > 0) settle(rights[--waiting]);
  flush();
}

}  // namespace

void set_rtc_to_now(const RtcAccess& rtc, Clock now) {
  rtc::RtcTime rtc_date_time_now = to_rtc_time(now()).time;
  if (auto failed = write_rtc(rtc, rtc_date_time_now)) {
    throw Error(RtcSetTimeError{*failed});
  }
}

SearchOutcome search_jumps(const RtcAccess& rtc, const SearchParams& params,
                           const PendingSignal& pending_signal, Clock now) {
  const SignedDuration& bucket = params.check_bucket_size;
  RestoreOnError restore(rtc, now);
  // The guard arms itself at the first write the RTC accepts.
  RtcAccess probed_rtc{[&](const rtc::RtcTime& t) {
                         auto failed = write_rtc(rtc, t);
                         if (!failed) restore.arm();
                         return failed;
                       },
                       [&] { return read_rtc(rtc); }};

  SearchOutcome outcome;
  Results& results = outcome.results;
  // Checked between probes; a stop request ends the loop at once.
  // A plain function is called as one: the probe loop then stays in its few
  // pages of code, where the function's holder would be elsewhere.
  int (*const* poll)() =
      pending_signal ? pending_signal.target<int (*)()>() : nullptr;
  auto stop_requested = [&]() __attribute__((always_inline)) {
    if (poll) {
      outcome.signal = (*poll)();
    } else if (pending_signal) {
      outcome.signal = pending_signal();
    }
    return outcome.signal != 0;
  };
  // Asked once: the log's filters do not change while the search runs.
  const bool log_probes = log::enabled(log::Level::Debug, log::kTarget);
  // Once armed, the guard needs no more news of the writes.
  auto probe = [&](const DateTime& t) __attribute__((always_inline)) {
    return check_time(restore.armed() ? rtc : probed_rtc, t, now, log_probes);
  };

  std::optional<DateTime> end =
      checked_add(params.start_time, params.check_interval_duration);
  if (!end) throw Error(ComponentRange{"timestamp"});
  Instant first = instant_of(bucketize(params.start_time, bucket));
  Instant last = instant_of(bucketize(*end, bucket));
  // Whole seconds at both ends and in the bucket size keep every check time
  // a whole second: the search then counts plain seconds.
  const bool whole_seconds =
      first.nanosecond == 0 && last.nanosecond == 0 && bucket.nanoseconds == 0;
  if (whole_seconds && bucket.seconds == 1 && first < last) {
    // Without a jump, the resolution alone sets the number of samples.
    if (params.resolution_no_jump.seconds > 0) {
      results.reserve(static_cast<size_t>(std::min<int64_t>(
          (last.seconds - first.seconds) / params.resolution_no_jump.seconds +
              1,
          1 << 16)));
    }
    bisect_seconds(first.seconds, last.seconds, params, results, probe,
                   stop_requested);
  } else if (whole_seconds) {
    search_intervals(first.seconds, last.seconds, params, results, probe,
                     stop_requested);
  } else {
    search_intervals(first, last, params, results, probe, stop_requested);
  }
  // Every sample is in; the room for more would only count against them.
  results.shrink_to_fit();

  if (outcome.signal != 0) {
    bool changed = restore.armed();
    restore.disarm();
    if (changed) restore_or_log(rtc, now);
    return outcome;
  }

  // The final set is itself the restore; its failure is the search's error.
  restore.disarm();
  set_rtc_to_now(rtc, now);
  if (pending_signal) outcome.signal = pending_signal();
  return outcome;
}

}  // namespace velk
