// SPDX-License-Identifier: Apache-2.0
// The jump report: runs of samples whose offsets share a bucket, the smallest
// offset, and one line per run with the bit pattern of its check times.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "jumps/bit_pattern.h"
#include "jumps/search.h"
#include "options/options.h"
#include "time/date_time.h"
#include "time/duration.h"

namespace velk {

/// One check time and its pattern.
struct Single {
  DateTime value;
  RtcTimeBitPattern pattern;
};

/// A run of check times and the pattern of all of them.
struct Range {
  DateTime start_value;
  DateTime end_value;
  RtcTimeBitPattern pattern;
};

/// The check times of one report entry.
using ValueOrRange = std::variant<Single, Range>;

/// A report entry: its check times and the offset that labels it.
struct ReportEntry {
  ValueOrRange time;
  SignedDuration offset;
};

/// How the report groups, labels, orders and merges.
struct ReportOptions {
  SignedDuration result_bucket_size;
  BucketLabels result_bucket_labels = BucketLabels::LowestOccurring;
  OutputOrder output_order = OutputOrder::CheckTime;
  bool merge_by_offset = false;
};

/// One entry per maximal run of consecutive samples (by check time) whose
/// offsets fall into one bucket. Logs each comparison at TRACE. Throws Error
/// (TimeFormatError) for a check time outside the years 1900 to 2154.
std::vector<ReportEntry> build_entries(const Results& results,
                                       SignedDuration result_bucket_size,
                                       BucketLabels labels);

/// The smallest label, or nullopt for no entries.
std::optional<SignedDuration> min_offset(
    const std::vector<ReportEntry>& entries);

/// Sorts by label, keeping check-time order among equal labels.
void sort_by_offset(std::vector<ReportEntry>& entries);

/// Each run of consecutive entries with equal labels becomes one Single at
/// its first check time, with the patterns of the run merged.
std::vector<ReportEntry> merge_by_offset(
    const std::vector<ReportEntry>& entries);

/// The five columns of one entry.
std::string entry_line(const ReportEntry& entry,
                       std::optional<SignedDuration> min_offset);

/// Every line of the report, the minimal-offset line first, without line
/// feeds.
std::vector<std::string> report_lines(const Results& results,
                                      const ReportOptions& options);

/// Prints the report on standard output.
void print_report(const Results& results, const ReportOptions& options);

}  // namespace velk
