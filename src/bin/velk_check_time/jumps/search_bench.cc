// The jump search and report on an in-memory RTC, for about 10^5 probes.
// Prints the time per probe and the heap memory per stored sample.
//
//   ninja jumps_search_bench && ./jumps_search_bench
#include <malloc.h>

#include <chrono>

#include <benchmark/benchmark.h>

#include "jumps/report.h"
#include "jumps/rtc_model.h"
#include "jumps/search.h"

namespace velk {
namespace {

DateTime start_time() { return *make_date_time(2024, 1, 1, 0, 0, 0); }

// 10^5 seconds, resolved to one second everywhere: 100,001 probes.
SearchParams params() {
  return SearchParams{start_time(), SignedDuration{100'000, 0},
                      SignedDuration{1, 0}, SignedDuration{1, 0},
                      SignedDuration{1, 0}};
}

// A jump every 1000 s, so that the report has 100 entries.
void add_jumps(RtcModel& model) {
  DateTime origin = start_time();
  model.offset_at = [origin](const DateTime& t) {
    return SignedDuration{(t - origin).seconds / 1000 % 2 * -3600, 0};
  };
}

DateTime fixed_now() { return *make_date_time(2030, 1, 1, 0, 0, 0); }

size_t heap_in_use() { return mallinfo2().uordblks; }

using Clock = std::chrono::steady_clock;

double elapsed_ns(Clock::time_point since) {
  return std::chrono::duration<double, std::nano>(Clock::now() - since).count();
}

void BM_Search(benchmark::State& state) {
  double total_ns = 0;
  double probes = 0;
  double bytes = 0;
  double samples = 0;
  for (auto _ : state) {
    RtcModel model;
    model.record = false;
    add_jumps(model);
    size_t before = heap_in_use();
    Clock::time_point started = Clock::now();
    SearchOutcome out = search_jumps(model.access(), params(), {}, fixed_now);
    total_ns += elapsed_ns(started);
    // The queue is empty again, so what the search still holds is `results`.
    bytes += static_cast<double>(heap_in_use() - before);
    probes += model.sets - 1;  // the last set restores the current time
    samples += static_cast<double>(out.results.size());
    benchmark::DoNotOptimize(out);
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["probes"] = probes / n;
  state.counters["ns_per_probe"] = total_ns / probes;
  state.counters["bytes_per_sample"] = bytes / samples;
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);

void BM_Report(benchmark::State& state) {
  RtcModel model;
  model.record = false;
  add_jumps(model);
  Results results = search_jumps(model.access(), params(), {}, fixed_now).results;
  ReportOptions options{SignedDuration{1, 0}, BucketLabels::LowestOccurring,
                        OutputOrder::CheckTime, false};
  double total_ns = 0;
  size_t lines = 0;
  for (auto _ : state) {
    Clock::time_point started = Clock::now();
    std::vector<std::string> out = report_lines(results, options);
    total_ns += elapsed_ns(started);
    lines = out.size();
    benchmark::DoNotOptimize(out);
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["samples"] = static_cast<double>(results.size());
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["ns_per_sample"] =
      total_ns / n / static_cast<double>(results.size());
}
BENCHMARK(BM_Report)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
