// SPDX-License-Identifier: Apache-2.0
#include "jumps/report.h"

#include <algorithm>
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

/// Grows the entry by one more check time.
void grow(ValueOrRange& time, const DateTime& next) {
  if (auto* range = std::get_if<Range>(&time)) {
    range->end_value = next;
    range->pattern = push(range->pattern, next);
    return;
  }
  const Single& single = std::get<Single>(time);
  time = Range{single.value, next, push(single.pattern, next)};
}

}  // namespace

std::vector<ReportEntry> build_entries(const Results& results,
                                       SignedDuration result_bucket_size,
                                       BucketLabels labels) {
  const bool lowest_occurring = labels == BucketLabels::LowestOccurring;
  std::vector<ReportEntry> completed;
  std::optional<ReportEntry> current_value;
  const bool trace = log::enabled(log::Level::Trace, log::kTarget);
  // The current label and its bucket; the label changes seldom.
  std::optional<std::pair<SignedDuration, SignedDuration>> label_bucket;
  for (const auto& [time, result] : results) {
    const SignedDuration& offset = result.offset;
    if (!current_value) {
      SignedDuration label =
          lowest_occurring ? offset : bucketize(offset, result_bucket_size);
      current_value = ReportEntry{Single{time, bit_pattern_from(time)}, label};
      continue;
    }
    SignedDuration current_offset = current_value->offset;
    if (!label_bucket || label_bucket->first != current_offset) {
      label_bucket.emplace(current_offset,
                           bucketize(current_offset, result_bucket_size));
    }
    SignedDuration current_offset_bucket = label_bucket->second;
    SignedDuration offset_bucket = offset == current_offset
                                       ? current_offset_bucket
                                       : bucketize(offset, result_bucket_size);
    if (trace) {
      log::event(
          log::Level::Trace, log::kTarget,
          fmt::format("Checking if {} and {} belong into the same bucket "
                      "(calculated buckets are {} and {})",
                      current_offset, offset, current_offset_bucket,
                      offset_bucket));
    }
    if (same_bucket(current_offset_bucket, offset_bucket)) {
      SignedDuration label =
          lowest_occurring ? std::min(current_offset, offset)
                           : std::max(current_offset_bucket, offset_bucket);
      grow(current_value->time, time);
      current_value->offset = label;
    } else {
      completed.push_back(std::move(*current_value));
      SignedDuration label = lowest_occurring ? offset : offset_bucket;
      current_value = ReportEntry{Single{time, bit_pattern_from(time)}, label};
    }
  }
  if (current_value) completed.push_back(std::move(*current_value));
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
