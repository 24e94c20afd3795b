// SPDX-License-Identifier: Apache-2.0
#include "options/options.h"

#include <string_view>

#include <fmt/format.h>

#include "error/quoted.h"

namespace velk {
namespace {

// The pretty debug form: a record name, then one "name: value," line per
// field, nested records indented by four more blanks.
struct DebugFormWriter {
  std::string out;
  // Number of records now open; a line inside them is indented by four blanks for each, so 2 gives
  // eight.
  int depth = 0;

  // Writes no indentation of its own: the outermost record starts at column 0, and begin_nested
  // has already written the indented "name: " in front of a nested one.
  void open(std::string_view name) {
    out += fmt::format("{} {{\n", name);
    ++depth;
  }
  // The depth drops before the brace is written, so that the brace lines up with the line that
  // opened the record. No line feed follows: end_nested adds ",\n", and the outermost record ends
  // in a bare "}".
  void close() {
    --depth;
    out += std::string(4 * depth, ' ') + "}";
  }
  // The value goes in as it is, so callers pass text from the command line through quote first.
  void field(std::string_view name, std::string_view value) {
    out += fmt::format("{}{}: {},\n", std::string(4 * depth, ' '), name, value);
  }
  // Needs a matching end_nested, or all later lines stay one level too deep.
  void begin_nested(std::string_view name, std::string_view record) {
    out += fmt::format("{}{}: ", std::string(4 * depth, ' '), name);
    open(record);
  }
  void end_nested() {
    close();
    out += ",\n";
  }
};

// Paths and texts in double quotes, control bytes as "\x1b".
std::string quote(std::string_view s) { return quoted(s, ControlEscape::Hex); }

// Seconds with the shortest exact fraction: 2 s and 50000000 ns become "050000000", then "05",
// then "2.05s"; 3 s and 0 ns give "3s".
std::string duration_text(UnsignedDuration d) {
  if (d.nanoseconds == 0) return fmt::format("{}s", d.seconds);
  // The padding to nine digits keeps the leading zeros, without which 50000000 ns would read as
  // .5. It relies on nanoseconds staying below one second.
  std::string fraction = fmt::format("{:09}", d.nanoseconds);
  // Nanoseconds are not 0 here, so a nonzero digit is found and at least one digit remains.
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return fmt::format("{}.{}s", d.seconds, fraction);
}

// "Some(1.5s)" or "None".
std::string optional_duration_text(const std::optional<UnsignedDuration>& d) {
  return d ? "Some(" + duration_text(*d) + ")" : std::string("None");
}

std::string_view name(BucketLabels labels) {
  return labels == BucketLabels::LowestTheoretical ? "LowestTheoretical"
                                                   : "LowestOccurring";
}

std::string_view name(OutputOrder order) {
  return order == OutputOrder::CheckTime ? "CheckTime" : "Offset";
}

// The visitor for Command, with one overload per alternative; std::visit does not compile when an
// alternative has none. It holds the writer by reference, so the text lands in the caller's
// DebugFormWriter.
struct CommandFields {
  DebugFormWriter& p;

  // The fields every check has, after its own. The flag is shown only when
  // given, so that the record of a check without it stays as it always was.
  template <typename Check>
  void thresholds(const Check& c) {
    p.field("warning_threshold", duration_text(c.warning_threshold));
    p.field("critical_threshold", duration_text(c.critical_threshold));
    if (c.perfdata) p.field("perfdata", "true");
  }

  // A check with no fields of its own.
  template <typename Check>
  void thresholds_check(std::string_view record, const Check& c) {
    p.begin_nested("command", record);
    thresholds(c);
    p.end_nested();
  }

  void operator()(const RTCDrift& c) { thresholds_check("RTCDrift", c); }
  void operator()(const NTPDrift& c) {
    p.begin_nested("command", "NTPDrift");
    p.field("ntp_server", quote(c.ntp_server));
    thresholds(c);
    // Shown only when given, as the flag of the thresholds.
    if (c.every_address) p.field("every_address", "true");
    if (c.samples != 0) p.field("samples", fmt::format("{}", c.samples));
    if (c.max_root_distance) {
      p.field("max_root_distance", duration_text(*c.max_root_distance));
    }
    if (c.stratum_warning) {
      p.field("stratum_warning", fmt::format("{}", *c.stratum_warning));
    }
    if (c.stratum_critical) {
      p.field("stratum_critical", fmt::format("{}", *c.stratum_critical));
    }
    // Shown only with NTS, like the flag above.
    if (c.nts) {
      // The two settings below depend on nts alone: without it they are left out even when set,
      // and with it an unset warning limit shows as "None".
      p.field("nts", "true");
      p.field("nts_ca_file", quote(c.nts_ca_file));
      p.field("nts_certificate_warning",
              optional_duration_text(c.nts_certificate_warning));
    }
    p.end_nested();
  }
  void operator()(const SyncStatus& c) { thresholds_check("SyncStatus", c); }
  void operator()(const DaemonStatus& c) {
    p.begin_nested("command", "DaemonStatus");
    p.field("daemon", c.daemon == TimeDaemon::Auto      ? "Auto"
                      : c.daemon == TimeDaemon::Chronyd ? "Chronyd"
                                                        : "Timesyncd");
    p.field("chrony_address", quote(c.chrony_address));
    thresholds(c);
    p.field("sources_warning", fmt::format("{}", c.sources_warning));
    p.field("sources_critical", fmt::format("{}", c.sources_critical));
    // Unlike the limits of NTPDrift, which are left out when unset, these two always appear, as
    // "None" if need be.
    p.field("max_root_distance", optional_duration_text(c.max_root_distance));
    p.field("max_age", optional_duration_text(c.max_age));
    p.end_nested();
  }
  void operator()(const ReadRTC& c) {
    p.begin_nested("command", "ReadRTC");
    p.field("rtc_device", quote(c.rtc_device));
    p.end_nested();
  }
  void operator()(const SetRTC& c) {
    p.begin_nested("command", "SetRTC");
    p.field("rtc_device", quote(c.rtc_device));
    p.field("date_time", to_string(c.date_time));
    p.end_nested();
  }
  void operator()(const FindRTCJumps& c) {
    p.begin_nested("command", "FindRTCJumps");
    p.field("rtc_device", quote(c.rtc_device));
    p.field("start_time", to_string(c.start_time));
    p.field("check_interval_duration",
            duration_text(c.check_interval_duration));
    p.field("resolution_no_jump", duration_text(c.resolution_no_jump));
    p.field("resolution_jump", duration_text(c.resolution_jump));
    p.field("check_bucket_size", duration_text(c.check_bucket_size));
    p.field("result_bucket_size", duration_text(c.result_bucket_size));
    p.field("result_bucket_labels", name(c.result_bucket_labels));
    p.field("output_order", name(c.output_order));
    // Shown either way, unlike perfdata, which appears only when true.
    p.field("merge_by_offset", c.merge_by_offset ? "true" : "false");
    p.end_nested();
  }
};

}  // namespace

// For read-rtc the lines are "Options {", "command: ReadRTC {" at four blanks, the rtc_device
// field at eight, "}," at four and "}" at column 0, with no line feed at the end.
std::string debug_pretty(const Options& options) {
  DebugFormWriter p;
  p.open("Options");
  std::visit(CommandFields{p}, options.command);
  p.close();
  return p.out;
}

}  // namespace velk
