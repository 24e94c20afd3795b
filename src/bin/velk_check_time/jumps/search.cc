// SPDX-License-Identifier: Apache-2.0
#include "jumps/search.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "error/error.h"
#include "jumps/bucketize.h"
#include "jumps/samples.h"
#include "log/log.h"
#include "log/panic.h"
#include "rtc_time/rtc_time_wrapper.h"

namespace velk {
namespace {

/// (start, end) of an interval still to look at. The search works on instants
/// and writes date-times only for the probes and the samples.
using Interval = std::pair<Instant, Instant>;

/// Sets the RTC back to the current time where the search ends early; a
/// failure cannot replace the reason for ending, so it is only logged.
void restore_or_log(const RtcAccess& rtc, Clock now) {
  auto failed = write_rtc(rtc, to_rtc_time(now()).time);
  if (failed && log::enabled(log::Level::Error, log::kTarget)) {
    log::event(log::Level::Error, log::kTarget,
               fmt::format("Could not set the RTC back to the current time: {}",
                           message(Error(RtcSetTimeError{*failed}))));
  }
}

/// While armed, an exception leaving the search, or a panic, sets the RTC
/// back to the current time on its way out.
class RestoreOnError {
 public:
  RestoreOnError(const RtcAccess& rtc, Clock now) : rtc_(rtc), now_(now) {}
  ~RestoreOnError() {
    bool restore = armed_ && std::uncaught_exceptions() > uncaught_;
    disarm();
    if (restore) restore_or_log(rtc_, now_);
  }
  RestoreOnError(const RestoreOnError&) = delete;
  RestoreOnError& operator=(const RestoreOnError&) = delete;

  void arm() {
    if (armed_) return;
    armed_ = true;
    armed_guard = this;
    set_panic_cleanup(&restore_before_panic);
  }
  /// Before a restore of its own, so that a panic in it is not restored again.
  void disarm() {
    if (!armed_) return;
    armed_ = false;
    set_panic_cleanup(nullptr);
    armed_guard = nullptr;
  }
  bool armed() const { return armed_; }

 private:
  /// The armed guard, through which a panic sets the RTC back before it is
  /// reported.
  static inline RestoreOnError* armed_guard = nullptr;
  static void restore_before_panic() {
    if (armed_guard) restore_or_log(armed_guard->rtc_, armed_guard->now_);
  }

  const RtcAccess& rtc_;
  Clock now_;
  bool armed_ = false;
  int uncaught_ = std::uncaught_exceptions();
};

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

/// Adds an interval to `pending`, which is sorted from the interval to be
/// taken last to the one to be taken next: a min-priority queue that is cheap
/// for this search, whose new intervals almost always come next.
void schedule_inside(std::vector<Interval>& pending, const Interval& interval);

inline void schedule(std::vector<Interval>& pending, const Interval& interval) {
  if (pending.empty() || interval < pending.back()) {
    pending.push_back(interval);
  } else {
    schedule_inside(pending, interval);
  }
}

void schedule_inside(std::vector<Interval>& pending, const Interval& interval) {
  auto at = pending.end();
  while (at != pending.begin() && *(at - 1) < interval) --at;
  pending.insert(at, interval);
}

/// The date-time of a check time, at UTC. Check times lie between in-range
/// date-times and the epoch, so this cannot fail.
DateTime check_time_at(Instant t) {
  std::optional<DateTime> date_time = date_time_at(t);
  if (!date_time) throw Error(ComponentRange{"timestamp"});
  return *date_time;
}

/// The date-times of check times. The search probes times close together,
/// so the last midnight is kept and mostly only the clock fields are new.
class CheckTimes {
 public:
  DateTime at(Instant t) {
    constexpr int64_t kDay = 86'400;
    int64_t second_of_day = t.seconds - day_start_;
    if (!midnight_ || second_of_day < 0 || second_of_day >= kDay) {
      int64_t day = t.seconds / kDay - (t.seconds % kDay < 0 ? 1 : 0);
      day_start_ = day * kDay;
      midnight_ = check_time_at(Instant{day_start_, 0});
      second_of_day = t.seconds - day_start_;
    }
    DateTime at = *midnight_;
    auto minute_of_day = static_cast<uint32_t>(second_of_day) / 60;
    at.hour = static_cast<uint8_t>(minute_of_day / 60);
    at.minute = static_cast<uint8_t>(minute_of_day % 60);
    at.second = static_cast<uint8_t>(static_cast<uint32_t>(second_of_day) % 60);
    at.nanosecond = t.nanosecond;
    return at;
  }

 private:
  std::optional<DateTime> midnight_;
  int64_t day_start_ = 0;  ///< the instant of midnight_, in seconds
};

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
  auto stop_requested = [&] {
    if (pending_signal) outcome.signal = pending_signal();
    return outcome.signal != 0;
  };
  // Asked once: the log's filters do not change while the search runs.
  const bool log_probes = log::enabled(log::Level::Debug, log::kTarget);
  // Once armed, the guard needs no more news of the writes.
  auto probe = [&](const DateTime& t) {
    return check_time(restore.armed() ? rtc : probed_rtc, t, now, log_probes);
  };

  std::optional<DateTime> end =
      checked_add(params.start_time, params.check_interval_duration);
  if (!end) throw Error(ComponentRange{"timestamp"});

  std::vector<Interval> times_to_check;
  schedule(times_to_check, {instant_of(bucketize(params.start_time, bucket)),
                            instant_of(bucketize(*end, bucket))});

  SearchSamples samples(results);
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
      DateTime start_date_time = check_times.at(start);
      DateTime end_date_time = check_times.at(end_time);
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
      DateTime end_date_time = check_times.at(end_time);
      ProbeResult end_result = probe(end_date_time);
      samples.put(end_time, end_date_time, end_result);
      end_offset = end_result.offset;
    } else if (!start_sample) {
      end_offset = end_sample->offset;
      if (stop_requested()) break;
      DateTime start_date_time = check_times.at(start);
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
    SignedDuration length = end_time - start;
    if (!(length > resolution)) continue;

    // To the start of its second.
    Instant mid_point{(start + half_of(length)).seconds, 0};
    if (trace) {
      log::event(log::Level::Trace, log::kTarget,
                 fmt::format("Calculated mid point between {} and {} to be {}",
                             jump_time_text(check_time_at(start)),
                             jump_time_text(check_time_at(end_time)),
                             jump_time_text(check_time_at(mid_point))));
    }

    Instant mid = bucketize_check_time(mid_point, bucket);
    // An interval that cannot be split strictly inside is as fine as the
    // buckets allow; splitting it again would give it back unchanged.
    if (!(start < mid && mid < end_time)) continue;
    // Bucketing the ends again may move them inward only: with a bucket size
    // that is not whole seconds, or an end with a fraction before 1970, they
    // would otherwise walk outward a second per split toward the epoch and
    // the search would not end. Bucketing moves a time toward the epoch, so
    // only a start before it and an end from it on can move at all.
    const Instant epoch{};
    Instant left = start < epoch
                       ? std::max(start, bucketize_check_time(start, bucket))
                       : start;
    Instant right =
        end_time >= epoch
            ? std::min(end_time, bucketize_check_time(end_time, bucket))
            : end_time;
    // The later one first: both then go to the back.
    schedule(times_to_check, {mid, right});
    schedule(times_to_check, {left, mid});
  }
  samples.finish();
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
