#include "jumps/search.h"

#include <algorithm>
#include <exception>
#include <queue>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "error/error.h"
#include "jumps/bucketize.h"
#include "log/log.h"
#include "log/panic.h"
#include "rtc_time/rtc_time_wrapper.h"

namespace velk {
namespace {

/// (start, end) of an interval still to look at.
using Interval = std::pair<DateTime, DateTime>;

/// Sets the RTC back to the current time where the search ends early; a
/// failure cannot replace the reason for ending, so it is only logged.
void restore_or_log(const RtcAccess& rtc, Clock now) {
  auto failed = rtc.set_time(to_rtc_time(now()).time);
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
  return *make_duration(length.seconds / 2,
                        (odd_second * kNanosPerSecond + length.nanoseconds) / 2);
}

}  // namespace

void set_rtc_to_now(const RtcAccess& rtc, Clock now) {
  rtc::RtcTime rtc_date_time_now = to_rtc_time(now()).time;
  if (auto failed = rtc.set_time(rtc_date_time_now)) {
    throw Error(RtcSetTimeError{*failed});
  }
}

SearchOutcome search_jumps(const RtcAccess& rtc, const SearchParams& params,
                           const PendingSignal& pending_signal, Clock now) {
  const SignedDuration& bucket = params.check_bucket_size;
  RestoreOnError restore(rtc, now);
  // The guard arms itself at the first write the RTC accepts.
  RtcAccess probed_rtc{[&](const rtc::RtcTime& t) {
                         auto failed = rtc.set_time(t);
                         if (!failed) restore.arm();
                         return failed;
                       },
                       rtc.get_time};

  SearchOutcome outcome;
  Results& results = outcome.results;
  // Checked between probes; a stop request ends the loop at once.
  auto stop_requested = [&] {
    if (pending_signal) outcome.signal = pending_signal();
    return outcome.signal != 0;
  };
  auto probe = [&](const DateTime& t) {
    return check_time(probed_rtc, t, now);
  };

  std::optional<DateTime> end =
      checked_add(params.start_time, params.check_interval_duration);
  if (!end) throw Error(ComponentRange{"timestamp"});

  std::priority_queue<Interval, std::vector<Interval>, std::greater<Interval>>
      times_to_check;
  times_to_check.push(
      {bucketize(params.start_time, bucket), bucketize(*end, bucket)});

  while (!times_to_check.empty()) {
    auto [start, end_time] = times_to_check.top();
    times_to_check.pop();

    auto start_entry = results.find(start);
    auto end_entry = results.find(end_time);
    if (start_entry == results.end() && end_entry == results.end()) {
      if (stop_requested()) break;
      ProbeResult start_result = probe(start);
      if (stop_requested()) break;
      ProbeResult end_result = probe(end_time);
      // A zero-length interval probes one time twice; the second result stays.
      start_entry = results.insert_or_assign(start, start_result).first;
      end_entry = results.insert_or_assign(end_time, end_result).first;
    } else if (end_entry == results.end()) {
      if (stop_requested()) break;
      end_entry = results.emplace(end_time, probe(end_time)).first;
    } else if (start_entry == results.end()) {
      if (stop_requested()) break;
      start_entry = results.emplace(start, probe(start)).first;
    }

    const SignedDuration& start_offset = start_entry->second.offset;
    const SignedDuration& end_offset = end_entry->second.offset;
    const SignedDuration& resolution = start_offset == end_offset
                                           ? params.resolution_no_jump
                                           : params.resolution_jump;
    SignedDuration length = end_time - start;
    if (!(length > resolution)) continue;

    DateTime mid_point = *checked_add(start, half_of(length));
    mid_point.nanosecond = 0;
    if (log::enabled(log::Level::Trace, log::kTarget)) {
      log::event(log::Level::Trace, log::kTarget,
                 fmt::format("Calculated mid point between {} and {} to be {}",
                             jump_time_text(start), jump_time_text(end_time),
                             jump_time_text(mid_point)));
    }

    DateTime mid = bucketize(mid_point, bucket);
    // An interval that cannot be split strictly inside is as fine as the
    // buckets allow; splitting it again would give it back unchanged.
    if (!(start < mid && mid < end_time)) continue;
    // Bucketing the ends again may move them inward only: with a bucket size
    // that is not whole seconds, or an end with a fraction before 1970, they
    // would otherwise walk outward a second per split toward the epoch and
    // the search would not end.
    DateTime left = std::max(start, bucketize(start, bucket));
    DateTime right = std::min(end_time, bucketize(end_time, bucket));
    times_to_check.push({left, mid});
    times_to_check.push({mid, right});
  }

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
