// SPDX-License-Identifier: Apache-2.0
#include "jumps/find_rtc_jumps.h"

#include <utility>

#include <fmt/format.h>

#include "error/error.h"
#include "jumps/report.h"
#include "jumps/search.h"
#include "jumps/signals.h"
#include "log/log.h"
#include "output/output.h"
#include "rtc/hw_clock_dev.h"
#include "rtc_time/device.h"

namespace velk {

// Opens the RTC device, searches the command's interval for jumps and prints the report, with the
// durations converted to signed ones for both steps. A search stopped by a signal prints no report
// and ends through exit_now instead.
void find_rtc_jumps(FindRTCJumps command) {
  const rtc::HwClockDev device = open_rtc_device(std::move(command.rtc_device));

  SearchParams params{
      command.start_time, to_signed(command.check_interval_duration),
      to_signed(command.resolution_no_jump), to_signed(command.resolution_jump),
      to_signed(command.check_bucket_size)};
  ReportOptions report{to_signed(command.result_bucket_size),
                       command.result_bucket_labels, command.output_order,
                       command.merge_by_offset};

  SearchOutcome outcome;
  {
    // The watch lives only in this block, so it is gone before the outcome is acted on, also when
    // the search throws.
    SignalWatch watch;
    outcome =
        search_jumps(access_device(device), params, &SignalWatch::pending);
  }
  if (outcome.signal != 0) {
    // The RTC holds the current time again; end as the signal asked.
    if (log::enabled(log::Level::Info, log::kTarget)) {
      log::event(log::Level::Info, log::kTarget,
                 fmt::format("Search stopped by signal {}", outcome.signal));
    }
    // The shell's convention for death by signal: SIGINT, number 2, gives status 130.
    exit_now(128 + outcome.signal);
  }

  print_report(outcome.results, report);
}

}  // namespace velk
