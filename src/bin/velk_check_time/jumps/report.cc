// SPDX-License-Identifier: Apache-2.0
#include "jumps/report.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "jumps/bucketize.h"
#include "jumps/check_time.h"
#include "log/log.h"
#include "output/output.h"

namespace velk {
namespace {

constexpr SignedDuration kSameBucket{0, 50'000'000};

bool same_bucket(SignedDuration a, SignedDuration b) {
  if (a == b) return true;
  std::optional<SignedDuration> difference = checked_sub(a, b);
  return difference && abs(*difference) < kSameBucket;
}

const DateTime& first_time(const ValueOrRange& time) {
  if (const auto* single = std::get_if<Single>(&time)) return single->value;
  return std::get<Range>(time).start_value;
}

const RtcTimeBitPattern& pattern_of(const ValueOrRange& time) {
  if (const auto* single = std::get_if<Single>(&time)) return single->pattern;
  return std::get<Range>(time).pattern;
}

/// The entry being built, kept flat while it grows: its first and last check
/// time, the first one's pattern and field bits, the field bits in which any
/// later one differs, and its label. The entry's value is made when it ends.
struct Run {
  const DateTime* first;
  const DateTime* last;
  RtcTimeBitPattern first_pattern;
  uint64_t first_bits;
  uint64_t varying;
  SignedDuration label;
};

/// Starts a run at `time`; the pattern checks its year at once.
Run start_run(const DateTime& time, SignedDuration label) {
  return Run{&time, &time, bit_pattern_from(time), rtc_field_bits(time),
             0,     label};
}

/// The field bits in which `time` differs from the run's first check time.
uint64_t differing_bits(const Run& run, const DateTime& time) {
  return run.first_bits ^ rtc_field_bits(time);
}

/// Grows the run by one more check time, as push() would.
void grow(Run& run, const DateTime& next) {
  run.varying |= differing_bits(run, next);
  run.last = &next;
}

/// Grows the run by the samples from `sample` on whose offset is its label,
/// and returns the first other one. A loop of its own, with the run in
/// registers: nearly every sample takes it.
Results::const_iterator grow_by_equal_offsets(Run& run,
                                              Results::const_iterator sample,
                                              Results::const_iterator end) {
  const auto from = sample;
  uint64_t varying = run.varying;
  for (; sample != end && sample->second.offset == run.label; ++sample) {
    varying |= differing_bits(run, sample->first);
  }
  if (sample != from) {
    run.varying = varying;
    run.last = &std::prev(sample)->first;
  }
  return sample;
}

ReportEntry entry_of(const Run& run) {
  RtcTimeBitPattern pattern = clear_mask_bits(run.first_pattern, run.varying);
  if (run.first == run.last) return {Single{*run.first, pattern}, run.label};
  return {Range{*run.first, *run.last, pattern}, run.label};
}

// Out of line: it would crowd the loop's registers.
[[gnu::noinline]] void trace_comparison(SignedDuration current_offset,
                                        SignedDuration offset,
                                        SignedDuration current_offset_bucket,
                                        SignedDuration offset_bucket) {
  log::event(log::Level::Trace, log::kTarget,
             fmt::format("Checking if {} and {} belong into the same bucket "
                         "(calculated buckets are {} and {})",
                         current_offset, offset, current_offset_bucket,
                         offset_bucket));
}

}  // namespace

std::vector<ReportEntry> build_entries(const Results& results,
                                       SignedDuration result_bucket_size,
                                       BucketLabels labels) {
  std::vector<ReportEntry> completed;
  if (results.empty()) return completed;
  const bool lowest_occurring = labels == BucketLabels::LowestOccurring;
  const bool trace = log::enabled(log::Level::Trace, log::kTarget);
  auto sample = results.begin();
  const auto end = results.end();
  Run run = start_run(
      sample->first,
      lowest_occurring ? sample->second.offset
                       : bucketize(sample->second.offset, result_bucket_size));
  // The current label and its bucket; the label changes seldom.
  std::optional<std::pair<SignedDuration, SignedDuration>> label_bucket;
  for (++sample; sample != end; ++sample) {
    const SignedDuration current_offset = run.label;
    if (!label_bucket || label_bucket->first != current_offset) {
      label_bucket.emplace(current_offset,
                           bucketize(current_offset, result_bucket_size));
    }
    const SignedDuration current_offset_bucket = label_bucket->second;
    // An offset equal to the label shares its bucket, and the label stays if
    // it is the lowest offset or its own bucket; only the trace needs each
    // comparison.
    if (!trace &&
        (lowest_occurring || current_offset_bucket == current_offset)) {
      sample = grow_by_equal_offsets(run, sample, end);
      if (sample == end) break;
    }
    const auto& [time, result] = *sample;
    const SignedDuration& offset = result.offset;
    SignedDuration offset_bucket = offset == current_offset
                                       ? current_offset_bucket
                                       : bucketize(offset, result_bucket_size);
    if (trace) {
      trace_comparison(current_offset, offset, current_offset_bucket,
                       offset_bucket);
    }
    if (same_bucket(current_offset_bucket, offset_bucket)) {
      run.label = lowest_occurring
                      ? std::min(current_offset, offset)
                      : std::max(current_offset_bucket, offset_bucket);
      grow(run, time);
    } else {
      completed.push_back(entry_of(run));
      run = start_run(time, lowest_occurring ? offset : offset_bucket);
    }
  }
  completed.push_back(entry_of(run));
  return completed;
}

std::optional<SignedDuration> min_offset(
    const std::vector<ReportEntry>& entries) {
  std::optional<SignedDuration> min;
  for (const ReportEntry& entry : entries) {
    if (!min || entry.offset < *min) min = entry.offset;
  }
  return min;
}

void sort_by_offset(std::vector<ReportEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ReportEntry& a, const ReportEntry& b) {
                     return a.offset < b.offset;
                   });
}

std::vector<ReportEntry> merge_by_offset(
    const std::vector<ReportEntry>& entries) {
  std::vector<ReportEntry> new_completed;
  for (auto group = entries.begin(); group != entries.end();) {
    const SignedDuration output_offset = group->offset;
    const DateTime output_time = first_time(group->time);
    RtcTimeBitPattern output_bit_pattern = pattern_of(group->time);
    auto next = group + 1;
    for (; next != entries.end() && next->offset == output_offset; ++next) {
      output_bit_pattern = merge(output_bit_pattern, pattern_of(next->time));
    }
    new_completed.push_back(
        ReportEntry{Single{output_time, output_bit_pattern}, output_offset});
    group = next;
  }
  return new_completed;
}

std::string entry_line(const ReportEntry& entry,
                       std::optional<SignedDuration> min) {
  SignedDuration relative =
      min ? checked_sub(entry.offset, *min).value_or(SignedDuration{})
          : SignedDuration{};
  std::string end_value;
  if (const auto* range = std::get_if<Range>(&entry.time)) {
    end_value = jump_time_text(range->end_value);
  }
  // fmt pads by characters, so the two-byte µ counts once.
  return fmt::format("{:<19} {:<19} {:>19} {:>19} {}",
                     jump_time_text(first_time(entry.time)), end_value,
                     entry.offset, relative, pattern_of(entry.time));
}

std::vector<std::string> report_lines(const Results& results,
                                      const ReportOptions& options) {
  std::vector<ReportEntry> completed = build_entries(
      results, options.result_bucket_size, options.result_bucket_labels);
  std::vector<std::string> lines;
  std::optional<SignedDuration> min = min_offset(completed);
  if (min) {
    lines.push_back(fmt::format("Calculated minimal offset is {}", *min));
  } else {
    lines.push_back(
        "Could not determine a minimal offset, presumably because we have no "
        "results");
  }
  if (options.output_order == OutputOrder::Offset) sort_by_offset(completed);
  if (options.merge_by_offset) completed = merge_by_offset(completed);
  for (const ReportEntry& entry : completed) {
    lines.push_back(entry_line(entry, min));
  }
  return lines;
}

void print_report(const Results& results, const ReportOptions& options) {
  for (const std::string& line : report_lines(results, options)) {
    print_line(line);
  }
}

}  // namespace velk
