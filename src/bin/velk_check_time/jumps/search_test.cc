// SPDX-License-Identifier: Apache-2.0
// The jump search on the RTC model: worked examples, its forms held to the
// search written out plainly, stops, and the RTC set back on every way out.
// One job, the search: its three forms share these tests.
#include "jumps/search.h"

#include <cerrno>
#include <csignal>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "error/error.h"
#include "helpers/rtc_model.h"
#include "helpers/test_times.h"
#include "jumps/bucketize.h"
#include "jumps/signals.h"

namespace velk {
namespace {

using testing::dt;
using testing::dur;
using testing::plus;
using testing::secs;

// The current time of these tests, so that the final set is recognisable.
DateTime fixed_now() { return dt(2030, 5, 6, 7, 8, 9, 123'456'789); }
const DateTime kNow = dt(2030, 5, 6, 7, 8, 9);

const DateTime kT0 = dt(2024, 1, 1, 0, 0, 0);

DateTime at(int64_t seconds) { return plus(kT0, secs(seconds)); }

// Offset 0 s before `from`, `offset` from then on.
std::function<SignedDuration(const DateTime&)> jump_at(DateTime from,
                                                       SignedDuration offset) {
  return [from, offset](const DateTime& t) {
    return t < from ? SignedDuration{} : offset;
  };
}

SearchParams params(DateTime start, SignedDuration duration,
                    SignedDuration no_jump, SignedDuration jump,
                    SignedDuration bucket = secs(1)) {
  return SearchParams{start, duration, no_jump, jump, bucket};
}

// The writes as seconds after 00:00:00, the final set to the current time as
// "now".
std::vector<std::string> written(const RtcModel& model) {
  std::vector<std::string> out;
  for (const DateTime& w : model.writes) {
    out.push_back(w == kNow ? "now" : std::to_string((w - kT0).seconds));
  }
  return out;
}

using Strings = std::vector<std::string>;
using Interval = std::pair<DateTime, DateTime>;

// The results as "seconds:offset".
Strings listed(const Results& results, DateTime origin = kT0) {
  Strings out;
  for (const auto& [t, r] : results) {
    SignedDuration since = t - origin;
    std::string when = std::to_string(since.seconds);
    if (since.nanoseconds != 0)
      when += fmt::format(".{:09}", since.nanoseconds);
    out.push_back(when + ":" + to_string(r.offset));
  }
  return out;
}

TEST(Search, WorkedExample) {
  RtcModel model;
  model.offset_at = jump_at(at(5), secs(-3600));
  SearchOutcome out = search_jumps(
      model.access(), params(kT0, secs(8), secs(4), secs(1)), {}, fixed_now);
  EXPECT_EQ(written(model), (Strings{"0", "8", "4", "6", "5", "now"}));
  EXPECT_EQ(listed(out.results),
            (Strings{"0:0s", "4:0s", "5:-1h", "6:-1h", "8:-1h"}));
  EXPECT_EQ(to_string(out.results.at(at(5)).result_date_time),
            "2023-12-31 23:00:05.0 +00:00:00");
  EXPECT_EQ(out.signal, 0);
  for (const auto& [t, r] : out.results) EXPECT_EQ(t.offset.total_seconds, 0);
}

TEST(Search, ZeroLengthIntervalIsProbedTwiceAndKeepsTheSecondResult) {
  RtcModel model;
  int reads = 0;
  model.offset_at = [&reads](const DateTime&) { return secs(++reads * 7); };
  // Five seconds into ten-second buckets: start and end share a check time.
  SearchOutcome out = search_jumps(
      model.access(), params(kT0, secs(5), secs(0), secs(0), secs(10)), {},
      fixed_now);
  EXPECT_EQ(written(model), (Strings{"0", "0", "now"}));
  EXPECT_EQ(listed(out.results), (Strings{"0:14s"}));
}

TEST(Search, StartAtAnOffsetIsSearchedInUtc) {
  RtcModel model;
  model.offset_at = jump_at(at(5), secs(-3600));
  DateTime start = dt(2024, 1, 1, 1, 0, 0, 0, 3600);  // 00:00:00 UTC
  SearchOutcome out = search_jumps(
      model.access(), params(start, secs(8), secs(4), secs(1)), {}, fixed_now);
  EXPECT_EQ(written(model), (Strings{"0", "8", "4", "6", "5", "now"}));
  EXPECT_EQ(listed(out.results),
            (Strings{"0:0s", "4:0s", "5:-1h", "6:-1h", "8:-1h"}));
  for (const DateTime& w : model.writes) EXPECT_EQ(w.offset.total_seconds, 0);
  for (const auto& [t, r] : out.results) {
    EXPECT_EQ(t.offset.total_seconds, 0);
    EXPECT_EQ(t.hour, 0);
  }
}

TEST(Search, JumpAndJumpBackInsideTheNoJumpResolutionStayHidden) {
  RtcModel model;
  model.offset_at = [](const DateTime& t) {
    return t >= at(2) && t < at(3) ? secs(-3600) : secs(0);
  };
  SearchOutcome out = search_jumps(
      model.access(), params(kT0, secs(8), secs(8), secs(1)), {}, fixed_now);
  EXPECT_EQ(written(model), (Strings{"0", "8", "now"}));
  EXPECT_EQ(listed(out.results), (Strings{"0:0s", "8:0s"}));
}

TEST(Search, OffsetsDifferingInNanosecondsAreAJump) {
  // The end carries one nanosecond that is not written, so its offset is
  // -1ns: the jump resolution applies, down to one second.
  RtcModel model;
  SearchOutcome out = search_jumps(
      model.access(), params(kT0, dur(8, 1), secs(10), secs(1)), {}, fixed_now);
  EXPECT_EQ(written(model), (Strings{"0", "8", "4", "6", "7", "now"}));
  EXPECT_EQ(listed(out.results),
            (Strings{"0:0s", "4:0s", "6:0s", "7:0s", "8.000000001:-1ns"}));
}

TEST(Search, EndWithAFractionMovesEarlierAndIsProbedAnew) {
  RtcModel model;
  SearchOutcome out = search_jumps(
      model.access(), params(kT0, dur(8, 700'000'000), secs(2), secs(1)), {},
      fixed_now);
  EXPECT_EQ(written(model),
            (Strings{"0", "7", "3", "1", "6", "4", "5", "now"}));
  EXPECT_EQ(listed(out.results),
            (Strings{"0:0s", "1:0s", "3:0s", "4:0s", "5.700000000:-700ms",
                     "6.700000000:-700ms", "7.700000000:-700ms"}));
}

TEST(Search, IntervalThatCannotBeSplitIsFinished) {
  // Two-second buckets and one-second resolutions: every two-second
  // interval's mid point falls back onto its start.
  RtcModel model;
  model.offset_at = jump_at(at(3), secs(-3600));
  SearchOutcome out = search_jumps(
      model.access(), params(kT0, secs(8), secs(1), secs(1), secs(2)), {},
      fixed_now);
  EXPECT_EQ(written(model), (Strings{"0", "8", "4", "2", "6", "now"}));
  EXPECT_EQ(listed(out.results),
            (Strings{"0:0s", "2:0s", "4:-1h", "6:-1h", "8:-1h"}));
}

TEST(Search, BeforeTheEpochAMidPointCanFallOntoTheEnd) {
  // Before 1970 buckets round up, so the mid point of a one-bucket interval
  // lands on its end.
  RtcModel model;
  DateTime start = dt(1969, 12, 31, 23, 59, 40);
  SearchOutcome out = search_jumps(
      model.access(), params(start, secs(20), secs(1), secs(1), secs(10)), {},
      fixed_now);
  EXPECT_EQ(listed(out.results, start), (Strings{"0:0s", "10:0s", "20:0s"}));
}

TEST(Search, FractionEndBeforeTheEpochStaysInsideTheInterval) {
  RtcModel model;
  DateTime start = dt(1969, 12, 31, 23, 59, 0);
  model.offset_at = jump_at(plus(start, secs(10)), secs(-3600));
  SearchParams p = params(start, dur(20, 300'000'000), secs(1), secs(1));
  SearchOutcome out = search_jumps(model.access(), p, {}, fixed_now);
  DateTime last = bucketize(plus(start, p.check_interval_duration), secs(1));
  EXPECT_EQ(to_string(last), "1969-12-31 23:59:21.3 +00:00:00");
  EXPECT_EQ(out.results.begin()->first, start);
  EXPECT_EQ(out.results.rbegin()->first, last);
  // The jump is bracketed to one second.
  EXPECT_EQ(out.results.at(plus(start, secs(9))).offset, secs(0));
  EXPECT_EQ(out.results.at(plus(start, secs(10))).offset, secs(-3600));
}

// Every check time lies between the bucketed start and the bucketed end, and
// the search ends, whatever the sizes and fractions.
TEST(Search, ChecksStayBetweenTheBucketedEnds) {
  std::mt19937 random(12345);
  const SignedDuration buckets[] = {dur(0, 300'000'000),
                                    dur(0, 700'000'000),
                                    secs(1),
                                    dur(1, 200'000'000),
                                    dur(1, 500'000'000),
                                    secs(2),
                                    secs(3),
                                    secs(10)};
  const DateTime origins[] = {kT0, dt(1969, 12, 31, 23, 58, 0),
                              dt(1969, 12, 31, 23, 59, 30),
                              dt(1900, 1, 1, 0, 0, 0)};
  for (int round = 0; round < 400; ++round) {
    DateTime start = plus(origins[random() % 4], secs(random() % 60));
    SignedDuration duration{static_cast<int64_t>(random() % 100),
                            static_cast<int32_t>(random() % 4 * 250'000'000)};
    SignedDuration no_jump = secs(random() % 6);
    SignedDuration jump{static_cast<int64_t>(random() % 3),
                        static_cast<int32_t>(random() % 2 * 500'000'000)};
    SignedDuration bucket = buckets[random() % 8];
    SCOPED_TRACE(to_string(start) + " + " + to_string(duration) + " by " +
                 to_string(bucket) + ", resolutions " + to_string(no_jump) +
                 " / " + to_string(jump));
    RtcModel model;
    model.record = false;
    DateTime jump_time = plus(start, secs(random() % 50));
    model.offset_at = jump_at(jump_time, secs(-100));
    // A search that walks away would exceed this by far.
    model.after_set = [](int sets) {
      if (sets > 10'000) throw std::runtime_error("search does not end");
    };
    SearchOutcome out = search_jumps(
        model.access(), params(start, duration, no_jump, jump, bucket), {},
        fixed_now);
    DateTime first = bucketize(start, bucket);
    DateTime last = bucketize(plus(start, duration), bucket);
    DateTime low = std::min(first, last);
    DateTime high = std::max(first, last);
    for (const auto& [t, r] : out.results) {
      EXPECT_GE(t, low);
      EXPECT_LE(t, high);
    }
    EXPECT_EQ(model.held, kNow);
  }
}

// The search written out plainly: both halves bucketed again without keeping
// them inside their interval, and only a mid point on the start taken as
// "cannot split".
Results plain_search(RtcModel& model, const SearchParams& p) {
  const RtcAccess rtc = model.access();
  const SignedDuration& b = p.check_bucket_size;
  Results results;
  std::priority_queue<Interval, std::vector<Interval>, std::greater<Interval>>
      queue;
  queue.push({bucketize(p.start_time, b),
              bucketize(plus(p.start_time, p.check_interval_duration), b)});
  while (!queue.empty()) {
    auto [s, e] = queue.top();
    queue.pop();
    bool has_s = results.contains(s);
    bool has_e = results.contains(e);
    if (!has_s && !has_e) {
      ProbeResult rs = check_time(rtc, s);
      ProbeResult re = check_time(rtc, e);
      results.insert_or_assign(s, rs);
      results.insert_or_assign(e, re);
    } else if (!has_e) {
      results.emplace(e, check_time(rtc, e));
    } else if (!has_s) {
      results.emplace(s, check_time(rtc, s));
    }
    SignedDuration resolution = results.at(s).offset == results.at(e).offset
                                    ? p.resolution_no_jump
                                    : p.resolution_jump;
    SignedDuration length = e - s;
    if (length <= resolution) continue;
    int64_t total_ns = length.seconds * kNanosPerSecond + length.nanoseconds;
    DateTime mid_point = plus(s, *make_duration(0, total_ns / 2));
    mid_point.nanosecond = 0;
    DateTime mid = bucketize(mid_point, b);
    if (mid == s) continue;
    queue.push({bucketize(s, b), mid});
    queue.push({mid, bucketize(e, b)});
  }
  return results;
}

// The search probes as the plain search does and gets the same samples.
void expect_plain_search(
    const SearchParams& p,
    const std::function<SignedDuration(const DateTime&)>& offset_at,
    DateTime origin = kT0) {
  RtcModel plain;
  plain.offset_at = offset_at;
  Results expected = plain_search(plain, p);
  RtcModel model;
  model.offset_at = offset_at;
  SearchOutcome out = search_jumps(model.access(), p, {}, fixed_now);
  EXPECT_EQ(listed(out.results, origin), listed(expected, origin));
  plain.writes.push_back(kNow);
  EXPECT_EQ(model.writes, plain.writes);
}

// From 1970 on, with whole-second buckets and start times, keeping the
// re-bucketed ends inside their interval and the wider "cannot split" test
// change nothing, also for an end with a fraction that moves earlier.
TEST(Search, WholeSecondBucketsAfter1970ProbeAsThePlainSearch) {
  std::mt19937 random(4711);
  const int64_t buckets[] = {1, 2, 3, 5, 10, 60};
  const int32_t fractions[] = {0,           250'000'000, 500'000'000,
                               500'000'001, 700'000'000, 999'999'999};
  for (int round = 0; round < 400; ++round) {
    DateTime start = plus(kT0, secs(random() % 600));
    if (round % 4 == 0) start.offset = UtcOffset{3600};
    SignedDuration duration{static_cast<int64_t>(random() % 200),
                            fractions[random() % 6]};
    SignedDuration no_jump = secs(random() % 30);
    SignedDuration jump{static_cast<int64_t>(random() % 3),
                        random() % 2 == 0 ? 0 : fractions[random() % 6]};
    SignedDuration bucket = secs(buckets[random() % 6]);
    SearchParams p = params(start, duration, no_jump, jump, bucket);
    SCOPED_TRACE(to_string(start) + " + " + to_string(duration) + " by " +
                 to_string(bucket) + ", resolutions " + to_string(no_jump) +
                 " / " + to_string(jump));
    // A jump away and back, so that both resolutions apply.
    DateTime away = plus(start, secs(random() % 100));
    DateTime back = plus(away, secs(random() % 100));
    auto offset_at = [away, back](const DateTime& t) {
      return t >= away && t < back ? secs(-3600) : secs(0);
    };
    expect_plain_search(p, offset_at);
  }
}

// Whole seconds and one-second buckets, before 1970 and after, forward and
// backward: bucketing changes no time, so the plain search is the reference
// everywhere, for either sign of the duration and any resolution.
TEST(Search, WholeSecondsInOneSecondBucketsProbeAsThePlainSearch) {
  std::mt19937 random(815);
  const int32_t fractions[] = {0, 0, 500'000'000, 999'999'999};
  for (int round = 0; round < 300; ++round) {
    DateTime start = plus(kUnixEpoch, secs(random() % 1200 - 600));
    if (round % 5 == 0) start.offset = UtcOffset{-1800};
    SignedDuration duration = secs(random() % 400 - 40);
    SignedDuration no_jump{static_cast<int64_t>(random() % 40),
                           fractions[random() % 4]};
    SignedDuration jump{static_cast<int64_t>(random() % 3),
                        fractions[random() % 4]};
    SearchParams p = params(start, duration, no_jump, jump);
    SCOPED_TRACE(to_string(start) + " + " + to_string(duration) +
                 ", resolutions " + to_string(no_jump) + " / " +
                 to_string(jump));
    DateTime away = plus(start, secs(random() % 300 - 20));
    DateTime back = plus(away, secs(random() % 60));
    auto offset_at = [away, back](const DateTime& t) {
      return t >= away && t < back ? secs(7) : secs(0);
    };
    expect_plain_search(p, offset_at, kUnixEpoch);
  }
}

// A stop before any probe keeps the samples of the probes before it, except
// that of the first end alone: both ends of the first interval count as one.
TEST(Search, StopBeforeAnyProbeKeepsTheSamplesSoFar) {
  auto offset_at = jump_at(at(37), secs(-2));
  RtcModel full;
  full.offset_at = offset_at;
  SearchParams p = params(kT0, secs(64), secs(8), secs(1));
  const Strings all =
      listed(search_jumps(full.access(), p, {}, fixed_now).results);
  const std::vector<DateTime> probes(full.writes.begin(),
                                     full.writes.end() - 1);
  ASSERT_EQ(probes.size(), all.size());
  for (size_t stop = 0; stop <= probes.size(); ++stop) {
    SCOPED_TRACE(stop);
    RtcModel model;
    model.offset_at = offset_at;
    SearchOutcome out = search_jumps(
        model.access(), p,
        [&] { return static_cast<size_t>(model.sets) >= stop ? SIGINT : 0; },
        fixed_now);
    std::vector<DateTime> expected_writes(probes.begin(),
                                          probes.begin() + stop);
    if (stop > 0) expected_writes.push_back(kNow);
    EXPECT_EQ(model.writes, expected_writes);
    // Also after the last probe: the search asks once more at its end.
    EXPECT_EQ(out.signal, SIGINT);
    Strings expected;
    if (stop != 1) {
      for (const std::string& sample : all) {
        for (size_t i = 0; i < stop; ++i) {
          if (sample.substr(0, sample.find(':')) ==
              std::to_string((probes[i] - kT0).seconds)) {
            expected.push_back(sample);
          }
        }
      }
    }
    EXPECT_EQ(listed(out.results), expected);
  }
}

TEST(Search, IntervalEndOutsideTheRangeIsAnError) {
  RtcModel model;
  EXPECT_THROW(search_jumps(model.access(),
                            params(dt(9999, 12, 31, 23, 59, 59), secs(1),
                                   secs(1), secs(1)),
                            {}, fixed_now),
               Error);
  EXPECT_EQ(model.sets, 0);
}

// ---- Ending early
// ------------------------------------------------------------

struct FailureCase {
  const char* name;
  int fail_set_at;
  int fail_get_at;
  const char* message;
  Strings writes;
};

TEST(Search, RtcIsSetBackToNowWhenAProbeFails) {
  const FailureCase cases[] = {
      {"third set",
       3,
       0,
       "error setting RTC to time: EIO: Input/output error",
       {"0", "8", "now"}},
      {"second read",
       0,
       2,
       "error reading time from RTC: EIO: Input/output error",
       {"0", "8", "now"}},
      {"first read",
       0,
       1,
       "error reading time from RTC: EIO: Input/output error",
       {"0", "now"}},
      // Nothing was changed yet, so nothing is set back.
      {"first set",
       1,
       0,
       "error setting RTC to time: EIO: Input/output error",
       {}},
      // The final set is the restore; it is not tried twice.
      {"final set",
       6,
       0,
       "error setting RTC to time: EIO: Input/output error",
       {"0", "8", "4", "6", "5"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    RtcModel model;
    model.offset_at = jump_at(at(5), secs(-3600));
    model.fail_set_at = c.fail_set_at;
    model.fail_get_at = c.fail_get_at;
    try {
      search_jumps(model.access(), params(kT0, secs(8), secs(4), secs(1)), {},
                   fixed_now);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(message(e), c.message);
    }
    EXPECT_EQ(written(model), c.writes);
  }
}

TEST(Search, ConversionErrorAfterTheWriteSetsTheRtcBack) {
  RtcModel model;
  // 2024-01-01 00:00:08 reads back as a day that does not exist.
  RtcAccess inner = model.access();
  RtcAccess rtc{inner.set_time, [&]() -> std::variant<rtc::RtcTime, Errno> {
                  auto r = inner.get_time();
                  if (model.held == at(8))
                    std::get<rtc::RtcTime>(r).tm_mday = 32;
                  return r;
                }};
  try {
    search_jumps(rtc, params(kT0, secs(8), secs(4), secs(1)), {}, fixed_now);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(
        message(e),
        "error converting time from unix timestamp: day was not in range");
  }
  EXPECT_EQ(written(model), (Strings{"0", "8", "now"}));
}

TEST(Search, FailedRestoreKeepsTheOriginalError) {
  RtcModel model;
  model.offset_at = jump_at(at(5), secs(-3600));
  model.fail_set_at = 3;
  // The restore is refused too, with another errno.
  model.refuse = [](const DateTime& t) {
    return t == kNow ? std::optional<int>{EBUSY} : std::nullopt;
  };
  try {
    search_jumps(model.access(), params(kT0, secs(8), secs(4), secs(1)), {},
                 fixed_now);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(message(e), "error setting RTC to time: EIO: Input/output error");
  }
  EXPECT_EQ(model.sets, 4);
  EXPECT_EQ(written(model), (Strings{"0", "8"}));
}

TEST(Search, PendingSignalStopsAndSetsTheRtcBack) {
  RtcModel model;
  model.offset_at = jump_at(at(5), secs(-3600));
  SearchOutcome out = search_jumps(
      model.access(), params(kT0, secs(8), secs(4), secs(1)),
      [&model] { return model.sets >= 3 ? SIGTERM : 0; }, fixed_now);
  EXPECT_EQ(out.signal, SIGTERM);
  EXPECT_EQ(written(model), (Strings{"0", "8", "4", "now"}));
}

TEST(Search, SignalBeforeTheFirstProbeLeavesTheRtcAlone) {
  RtcModel model;
  SearchOutcome out = search_jumps(
      model.access(), params(kT0, secs(8), secs(4), secs(1)),
      [] { return SIGINT; }, fixed_now);
  EXPECT_EQ(out.signal, SIGINT);
  EXPECT_EQ(model.sets, 0);
  EXPECT_TRUE(out.results.empty());
}

TEST(Search, RealSignalDuringTheSearch) {
  RtcModel model;
  model.offset_at = jump_at(at(5), secs(-3600));
  model.after_set = [](int sets) {
    if (sets == 2) std::raise(SIGTERM);
  };
  struct sigaction default_action {
  }, previous{};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGTERM, &default_action, &previous);
  SearchOutcome out;
  {
    SignalWatch watch;
    out = search_jumps(
        model.access(), params(kT0, secs(8), secs(4), secs(1)),
        [&watch] { return watch.pending(); }, fixed_now);
  }
  sigaction(SIGTERM, &previous, nullptr);
  EXPECT_EQ(out.signal, SIGTERM);
  EXPECT_EQ(written(model), (Strings{"0", "8", "now"}));
}

}  // namespace
}  // namespace velk
