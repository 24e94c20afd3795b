// SPDX-License-Identifier: Apache-2.0
// The jump search and report on in-memory RTCs, for about 10^5 probes.
// Prints the time and heap allocations per probe and the heap memory per
// stored sample.
//
//   ninja -C build jumps_search_bench && build/bench/jumps_search_bench
//
// BM_SearchBareRtc answers the two ioctls in memory at next to no cost, so its
// time per probe is the search's own; BM_Search runs the RtcModel of the unit
// tests, with jumps, whose conversions cost about as much again.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

#include "helpers/rtc_model.h"
#include "jumps/report.h"
#include "jumps/search.h"

namespace {

// Every heap allocation of the process, counted: this file replaces the
// global operator new and delete (all but the aligned forms, which nothing
// measured here uses).
std::atomic<size_t> g_allocations{0};

void* counted_alloc(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return counted_alloc(size); }
void* operator new[](size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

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

// An RTC that reads back the record written, as the emulated one of the VM
// tests does, at no cost: the time per probe is the search's own.
struct BareRtc {
  rtc::RtcTime held{};

  RtcAccess access() {
    return RtcAccess{
        [this](const rtc::RtcTime& t) {
          held = t;
          return std::optional<Errno>{};
        },
        [this]() -> std::variant<rtc::RtcTime, Errno> { return held; }};
  }
};

DateTime fixed_now() { return *make_date_time(2030, 1, 1, 0, 0, 0); }

// In use on the heap and in blocks of their own (large arrays are mapped).
size_t heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

using Clock = std::chrono::steady_clock;

double elapsed_ns(Clock::time_point since) {
  return std::chrono::duration<double, std::nano>(Clock::now() - since).count();
}

/// Runs one search per iteration on a fresh RTC from `make_rtc`.
template <typename MakeRtc>
void run_search(benchmark::State& state, MakeRtc make_rtc) {
  double total_ns = 0;
  double probes = 0;
  double bytes = 0;
  double samples = 0;
  double allocations = 0;
  for (auto _ : state) {
    auto rtc = make_rtc();
    int sets = 0;
    RtcAccess counted = rtc->access();
    RtcAccess access{[&](const rtc::RtcTime& t) {
                       ++sets;
                       return counted.set_time(t);
                     },
                     counted.get_time};
    size_t before = heap_in_use();
    size_t allocated_before = g_allocations.load();
    Clock::time_point started = Clock::now();
    SearchOutcome out = search_jumps(access, params(), {}, fixed_now);
    total_ns += elapsed_ns(started);
    allocations += static_cast<double>(g_allocations.load() - allocated_before);
    // The queue is empty again, so what the search still holds is `results`.
    bytes += static_cast<double>(heap_in_use() - before);
    probes += sets - 1;  // the last set restores the current time
    samples += static_cast<double>(out.results.size());
    benchmark::DoNotOptimize(out);
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["probes"] = probes / n;
  state.counters["ns_per_probe"] = total_ns / probes;
  state.counters["allocs_per_probe"] = allocations / probes;
  state.counters["bytes_per_sample"] = bytes / samples;
}

void BM_Search(benchmark::State& state) {
  run_search(state, [] {
    auto model = std::make_unique<RtcModel>();
    model->record = false;
    add_jumps(*model);
    return model;
  });
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);

void BM_SearchBareRtc(benchmark::State& state) {
  run_search(state, [] { return std::make_unique<BareRtc>(); });
}
BENCHMARK(BM_SearchBareRtc)->Unit(benchmark::kMillisecond);

void BM_Report(benchmark::State& state) {
  RtcModel model;
  model.record = false;
  add_jumps(model);
  Results results =
      search_jumps(model.access(), params(), {}, fixed_now).results;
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

int main(int argc, char** argv) {
  // The allocation counts mean nothing unless the operator new above is the
  // one the program calls: BENCHMARK has allocated each benchmark with it.
  if (g_allocations.load() == 0) {
    std::fprintf(stderr, "jumps_search_bench: operator new is not counted\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
