// SPDX-License-Identifier: Apache-2.0
// The command line as the user meets it: the help texts pinned whole, the
// records, the usage errors, and the direct reader held to CLI11's results.
// One job; most of its length is the help texts, byte for byte.
#include "cli/command_line.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velk {
namespace {

using Args = std::vector<std::string>;

// Ends the message that usage() builds, after the error text and one line break. A bare command
// line is the exception: it also ends with status 2, but its standard error is the whole top help
// without this hint, as the first case of HelpAndVersion shows.
const std::string kHint = "Run with --help for more information.\n";

// Expected for three command lines: `--help` and `help` put it on standard output with status 0,
// and a line with no arguments puts it on standard error with status 2. Adjacent literals join
// into one string, so a break in the source is no break in the output; only "\n" ends a line. The
// sync-status entry, for example, is written as two literals but is one line of help. A new
// subcommand needs a row here as well as a help text of its own.
const std::string kTopHelp =
    "Icinga checks related to system time and RTC\n"
    "Usage: velk-check-time [OPTIONS] SUBCOMMAND\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --version                   Print version\n"
    "\n"
    "Subcommands:\n"
    "  rtc-drift                   check for RTC drift\n"
    "  ntp-drift                   check for drift between system time and an "
    "NTP server\n"
    "  sync-status                 check that the kernel keeps the system "
    "clock synchronised\n"
    "  read-rtc                    read the RTC time directly\n"
    "  set-rtc                     set the RTC time directly\n"
    "  find-rtc-jumps              find jumps in the RTC offset by repeatedly "
    "setting and immediately reading the RTC time within a given time "
    "interval\n"
    "  daemon-status               check the host's time daemon (chronyd or "
    "systemd-timesyncd) and its sources\n"
    "  help                        Print this message or the help of the "
    "given subcommand\n"
    "\n";

// The same text answers `help rtc-drift`, `rtc-drift --help`, and `--help` after
// `--warning-threshold 1s`, where the required critical threshold is still absent, so a request
// for help wins over a missing option. The two empty lines before the group's heading and the
// single one at the end are part of the comparison, and so is the case of each letter in the
// descriptions.
const std::string kRtcDriftHelp =
    "check for RTC drift\n"
    "Usage: velk-check-time rtc-drift [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "\n"
    "\n"
    "RTC drift:\n"
    "  --warning-threshold WARNING_THRESHOLD REQUIRED\n"
    "                              threshold for RTC drift for WARNING\n"
    "  --critical-threshold CRITICAL_THRESHOLD REQUIRED\n"
    "                              threshold for RTC drift FOR CRITICAL\n"
    "  --perfdata                  append performance data to the status line\n"
    "\n";

// Descriptions start after 30 characters. `--max-root-distance DURATION` with its two leading
// spaces fills exactly 30, so its description moves to the next line, while `--stratum-critical
// STRATUM` takes 28 and keeps its description beside it. Within each group the flags come after
// the options that take a value, so `--nts` stands last under its heading. The default of
// `--samples` is worded in its description and not shown after "=", and the record likewise lists
// samples only when the option is given.
const std::string kNtpDriftHelp =
    "check for drift between system time and an NTP server\n"
    "Usage: velk-check-time ntp-drift [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "\n"
    "\n"
    "NTP drift:\n"
    "  --ntp-server NTP_SERVER REQUIRED\n"
    "                              the NTP server to query\n"
    "  --warning-threshold WARNING_THRESHOLD REQUIRED\n"
    "                              threshold for NTP drift for WARNING\n"
    "  --critical-threshold CRITICAL_THRESHOLD REQUIRED\n"
    "                              threshold for NTP drift FOR CRITICAL\n"
    "  --samples SAMPLES           exchanges with each address, 1 to 8 "
    "(default 1)\n"
    "  --max-root-distance DURATION\n"
    "                              refuse a server whose root distance is "
    "larger\n"
    "  --stratum-warning STRATUM   WARNING when the server's stratum is above "
    "this\n"
    "  --stratum-critical STRATUM  CRITICAL when the server's stratum is above "
    "this\n"
    "  --perfdata                  append performance data to the status line\n"
    "  --every-address             query every address of the name; show the "
    "median\n"
    "\n"
    "\n"
    "NTS:\n"
    "  --nts-ca-file FILE          trust the CA certificates in this PEM file, "
    "not the system's\n"
    "  --nts-certificate-warning DURATION\n"
    "                              WARNING when the server's certificate ends "
    "within this time\n"
    "  --nts                       authenticate with NTS; the server is the "
    "key "
    "exchange server, port 4460 unless given\n"
    "\n";

// Both thresholds are required here and apply to the maximum error, where the help of rtc-drift
// and ntp-drift speaks of a drift. The wording of these descriptions therefore differs from the
// other checks and cannot be shared with them by a constant.
const std::string kSyncStatusHelp =
    "check that the kernel keeps the system clock synchronised\n"
    "Usage: velk-check-time sync-status [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "\n"
    "\n"
    "Sync status:\n"
    "  --warning-threshold WARNING_THRESHOLD REQUIRED\n"
    "                              threshold for the maximum error for "
    "WARNING\n"
    "  --critical-threshold CRITICAL_THRESHOLD REQUIRED\n"
    "                              threshold for the maximum error for "
    "CRITICAL\n"
    "  --perfdata                  append performance data to the status line\n"
    "\n";

// The values after "=" are the defaults that the record shows when the options are left out:
// daemon Auto, and 1 for both source counts. The default of `--chrony-address` is two addresses
// tried in turn, so it is told in words. Changing one of these defaults means changing this text
// and the short daemon-status case in Records together.
const std::string kDaemonStatusHelp =
    "check the host's time daemon (chronyd or systemd-timesyncd) and its "
    "sources\n"
    "Usage: velk-check-time daemon-status [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "\n"
    "\n"
    "Daemon status:\n"
    "  --daemon DAEMON=auto        the daemon to ask: auto (chronyd if its "
    "command port answers, else systemd-timesyncd), chronyd or timesyncd\n"
    "  --chrony-address HOST:PORT  chronyd's command port (default "
    "127.0.0.1:323, then [::1]:323)\n"
    "  --warning-threshold WARNING_THRESHOLD REQUIRED\n"
    "                              threshold for the daemon's offset of the "
    "system clock for WARNING\n"
    "  --critical-threshold CRITICAL_THRESHOLD REQUIRED\n"
    "                              threshold for the daemon's offset of the "
    "system clock for CRITICAL\n"
    "  --sources-warning N=1       WARNING with fewer usable sources\n"
    "  --sources-critical N=1      CRITICAL with fewer usable sources\n"
    "  --max-root-distance DURATION\n"
    "                              CRITICAL when the selected source's root "
    "distance is greater\n"
    "  --max-age DURATION          CRITICAL when the daemon's last update is "
    "older\n"
    "  --perfdata                  append performance data to the status line\n"
    "\n";

// The one group heading and its device option appear again, word for word, in the help of set-rtc
// and find-rtc-jumps. A change to the description of `--rtc-device` has to be made in all three
// texts.
const std::string kReadRtcHelp =
    "read the RTC time directly\n"
    "Usage: velk-check-time read-rtc [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "\n"
    "\n"
    "Read RTC time:\n"
    "  --rtc-device RTC_DEVICE REQUIRED\n"
    "                              the RTC device to use\n"
    "\n";

// The device option keeps its "Read RTC time" heading here, ahead of the group that belongs to
// this subcommand. The value name of `--date-time` contains spaces because the date, time and
// offset are one argument. When a shell splits them, the last two parts arrive as arguments of
// their own and are refused, which UsageErrors covers with "00:00:00 +00:00:00".
const std::string kSetRtcHelp =
    "set the RTC time directly\n"
    "Usage: velk-check-time set-rtc [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "\n"
    "\n"
    "Read RTC time:\n"
    "  --rtc-device RTC_DEVICE REQUIRED\n"
    "                              the RTC device to use\n"
    "\n"
    "\n"
    "Set RTC time:\n"
    "  --date-time YYYY-MM-DD HH:MM:SS +00:00:00 REQUIRED\n"
    "                              set the RTC to this time\n"
    "\n";

// Defaults follow their value names after "=".
const std::string kFindRtcJumpsHelp =
    "find jumps in the RTC offset by repeatedly setting and immediately "
    "reading the RTC time within a given time interval\n"
    "Usage: velk-check-time find-rtc-jumps [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "\n"
    "\n"
    "Read RTC time:\n"
    "  --rtc-device RTC_DEVICE REQUIRED\n"
    "                              the RTC device to use\n"
    "\n"
    "\n"
    "Find RTC Jumps:\n"
    "  --start-time YYYY-MM-DD HH:MM:SS +00:00:00 REQUIRED\n"
    "                              start time for the time interval to check\n"
    "  --check-interval-duration CHECK_INTERVAL_DURATION REQUIRED\n"
    "                              duration of the interval to check\n"
    "  --resolution-no-jump RESOLUTION_NO_JUMP REQUIRED\n"
    "                              stop when the samples are at least this "
    "close together when both samples agree on an offset\n"
    "  --resolution-jump RESOLUTION_JUMP REQUIRED\n"
    "                              stop when the samples are at least this "
    "close together when both samples disagree on an offset\n"
    "  --check-bucket-size CHECK_BUCKET_SIZE=1s\n"
    "                              round the check time down to the lowest "
    "value in buckets of this size\n"
    "  --result-bucket-size RESULT_BUCKET_SIZE=1s\n"
    "                              group the resulting offset in buckets of "
    "this size\n"
    "  --result-bucket-labels RESULT_BUCKET_LABELS=lowest-occurring\n"
    "                              how to label the result buckets\n"
    "  --output-order OUTPUT_ORDER=check-time\n"
    "                              how to sort the results\n"
    "  --merge-by-offset           merge entries with the same offset\n"
    "\n";

// The help subcommand's own help, with its positional.
const std::string kHelpHelp =
    "Print this message or the help of the given subcommand\n"
    "Usage: velk-check-time help [OPTIONS] [subcommand]\n"
    "\n"
    "Positionals:\n"
    "  subcommand TEXT             the subcommand to describe\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "\n";

// The jump finder's own checks are tested beside it; this one shows that the
// command line asks and reports the answer as a usage error.
std::optional<std::string> refuse_one_device(const FindRTCJumps& command) {
  // Only this path is refused, so the cases built on /dev/rtc0 pass the check and reach their
  // record. UsageErrors uses the path twice: once with values that all parse, where this message
  // is the result, and once with a bad `--output-order`, where the value error is reported
  // instead. Together they show that the check runs after the values are converted.
  if (command.rtc_device == "/dev/refused") return "refused for the test";
  return std::nullopt;
}

// What a result shows: the record's debug form, or how the process ends.
std::string shown(const ParseResult& result) {
  // get_if gives a null pointer when the result holds an Exit, so the test both asks which
  // alternative is held and gives access to it without a throw.
  if (const Options* options = std::get_if<Options>(&result)) {
    // Two sets of options count as equal when their debug forms are equal. A field that the debug
    // form leaves out, such as perfdata when the flag is absent, is therefore not compared by its
    // value, and a new option is covered only once debug_pretty prints it.
    return debug_pretty(*options);
  }
  // The variant has two alternatives and Options was ruled out above, so this get cannot meet the
  // wrong one.
  const Exit& exit = std::get<Exit>(result);
  // The labels keep the two streams apart. Help text sent to standard error by one parser and to
  // standard output by the other gives different strings here, even though the text and the status
  // are the same.
  return "status " + std::to_string(exit.status) + "\nout: " + exit.out +
         "\nerr: " + exit.err;
}

// Every command line parses as it does through CLI11's parser, which parse()
// builds only for the lines it does not read directly.
ParseResult parse_args(const Args& args) {
  // parse() does not read argv[0], but the slot has to be filled: without it the subcommand would
  // sit in that place and be skipped.
  std::vector<const char*> argv{"velk-check-time"};
  // The pointers refer to the strings in args and are not copies. They stay valid because args
  // outlives both parses below and is not changed in between. An empty argument keeps its own slot
  // as an empty C string, so a case can pass an empty value as a separate argument.
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // The count includes the program name: an empty list gives 1 and {"rtc-drift"} gives 2. The
  // vector has no null pointer after its last entry, unlike the argv of main, so this count is the
  // only mark of where the arguments end.
  const int argc = static_cast<int>(argv.size());
  // The same array and the same check go to both parsers, so a difference between the results can
  // only come from the parsers themselves.
  ParseResult result = parse(argc, argv.data(), refuse_one_device);
  // An EXPECT is needed because the fatal ASSERT macros return without a value and do not compile
  // in a function that returns one. A mismatch is recorded and the caller goes on to its own
  // checks. For a line that parse() hands on to CLI11, both sides come from the same parser; the
  // comparison tells the most for lines that are read directly.
  EXPECT_EQ(shown(result),
            shown(parse_with_cli11(argc, argv.data(), refuse_one_device)));
  // The callers compare this result with a pinned record, message or help text. Agreement alone
  // would not notice an error that both parsers share, for example one in the option table they
  // both read.
  return result;
}

// Builds the whole expected end of a usage error: status 2, nothing on standard output, and the
// message and the hint on a line each. The message is passed without a line break.
// "--critical-threshold is required" becomes that line followed by "Run with --help for more
// information." and a final line break.
Exit usage(const std::string& message) {
  return Exit{2, "", message + "\n" + kHint};
}

// The shortest find-rtc-jumps line that parses: the subcommand first, then the five required
// options, with every option that has a default left out. The start time is a single argument in
// spite of its spaces. The values are repeated in jumps_record(), so the two must be changed
// together.
const Args kJumps = {"find-rtc-jumps",
                     "--rtc-device",
                     "/dev/rtc0",
                     "--start-time",
                     "2024-01-01 00:00:00 +00:00:00",
                     "--check-interval-duration",
                     "8s",
                     "--resolution-no-jump",
                     "4s",
                     "--resolution-jump",
                     "1s"};

// Gives a jumps command line with further arguments at its end. They add to the base and replace
// nothing: a second `--rtc-device` would be a repeated option, not a new value. Cases that need
// another device, such as /dev/refused, spell out the whole line for that reason.
Args jumps_with(const Args& more) {
  // A copy, because the base is shared by several cases and is const.
  Args args = kJumps;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Builds the expected debug form for lines based on kJumps. The arguments do not have the same
// shape: buckets is two complete lines with their indentation, commas and line breaks, while
// labels, order and merge are bare values for which the line is written here. With "Offset" as the
// order, for example, the result has the line "output_order: Offset,".
std::string jumps_record(const std::string& buckets, const std::string& labels,
                         const std::string& order, const std::string& merge) {
  // The device, start time and three durations are fixed to the values in kJumps. The debug form
  // of the time is not the text that was given: the hour "00" is shown as "0" and a fraction is
  // added, so "2024-01-01 00:00:00" appears as "2024-01-01 0:00:00.0".
  return "Options {\n"
         "    command: FindRTCJumps {\n"
         "        rtc_device: \"/dev/rtc0\",\n"
         "        start_time: 2024-01-01 0:00:00.0 +00:00:00,\n"
         "        check_interval_duration: 8s,\n"
         "        resolution_no_jump: 4s,\n"
         "        resolution_jump: 1s,\n" +
         buckets + "        result_bucket_labels: " + labels +
         ",\n"
         "        output_order: " +
         order +
         ",\n"
         "        merge_by_offset: " +
         merge +
         ",\n"
         "    },\n"
         "}";
}

// Pins what accepted command lines turn into. A record lists its fields in a fixed order whatever
// the order of the options, so `--critical-threshold` given first still appears after the warning
// threshold. Each line also passes through parse_args(), which holds it to the result of CLI11's
// parser.
TEST(CommandLine, Records) {
  struct Case {
    // The program name is left out, as parse_args() adds it. The list must not be empty here,
    // because the loop reads its first entry as the label of the case.
    Args args;
    std::string record;  // debug_pretty of the options
  };
  // Both bucket sizes are 1s when neither option is given, the value that the help shows after
  // "=". The text is passed as whole lines because the last case replaces both of them with 2s and
  // 0.5s.
  const std::string default_buckets =
      "        check_bucket_size: 1s,\n"
      "        result_bucket_size: 1s,\n";
  // Durations are shown in seconds whatever unit was given: "1m 0.5s" is 60 + 0.5 = 60.5s, 250ms
  // is 0.25s, 1h is 3600s and 14d is 14 * 86400 = 1209600s. Flags differ in their debug form:
  // perfdata, every_address and nts appear only when set, while merge_by_offset is shown as false
  // too. With `--nts` the record also shows the CA file and the certificate warning, given or not.
  // The value 9223372036854775807 is 2^63 - 1, the largest signed 64-bit count.
  const Case cases[] = {
      {{"rtc-drift", "--warning-threshold", "2s", "--critical-threshold",
        "1m 0.5s"},
       "Options {\n"
       "    command: RTCDrift {\n"
       "        warning_threshold: 2s,\n"
       "        critical_threshold: 60.5s,\n"
       "    },\n"
       "}"},
      // Options in any order, and "--name=value".
      {{"ntp-drift", "--critical-threshold=5s", "--ntp-server=127.0.0.1:123",
        "--warning-threshold", "250ms"},
       "Options {\n"
       "    command: NTPDrift {\n"
       "        ntp_server: \"127.0.0.1:123\",\n"
       "        warning_threshold: 0.25s,\n"
       "        critical_threshold: 5s,\n"
       "    },\n"
       "}"},
      // The flag anywhere among the options.
      {{"rtc-drift", "--perfdata", "--warning-threshold", "2s",
        "--critical-threshold", "5s"},
       "Options {\n"
       "    command: RTCDrift {\n"
       "        warning_threshold: 2s,\n"
       "        critical_threshold: 5s,\n"
       "        perfdata: true,\n"
       "    },\n"
       "}"},
      {{"ntp-drift", "--ntp-server", "[::1]:10123", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--perfdata"},
       "Options {\n"
       "    command: NTPDrift {\n"
       "        ntp_server: \"[::1]:10123\",\n"
       "        warning_threshold: 1s,\n"
       "        critical_threshold: 2s,\n"
       "        perfdata: true,\n"
       "    },\n"
       "}"},
      // The query of every address and its samples, in any order and form.
      {{"ntp-drift", "--every-address", "--ntp-server", "pool.test",
        "--samples", "8", "--warning-threshold", "1s", "--critical-threshold",
        "2s", "--perfdata"},
       "Options {\n"
       "    command: NTPDrift {\n"
       "        ntp_server: \"pool.test\",\n"
       "        warning_threshold: 1s,\n"
       "        critical_threshold: 2s,\n"
       "        perfdata: true,\n"
       "        every_address: true,\n"
       "        samples: 8,\n"
       "    },\n"
       "}"},
      {{"ntp-drift", "--samples=1", "--ntp-server", "pool.test",
        "--warning-threshold", "1s", "--critical-threshold", "2s"},
       "Options {\n"
       "    command: NTPDrift {\n"
       "        ntp_server: \"pool.test\",\n"
       "        warning_threshold: 1s,\n"
       "        critical_threshold: 2s,\n"
       "        samples: 1,\n"
       "    },\n"
       "}"},
      // The server's own ratings, each shown only when given.
      {{"ntp-drift", "--ntp-server", "pool.test", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--max-root-distance", "1.5s",
        "--stratum-critical=15", "--stratum-warning", "4"},
       "Options {\n"
       "    command: NTPDrift {\n"
       "        ntp_server: \"pool.test\",\n"
       "        warning_threshold: 1s,\n"
       "        critical_threshold: 2s,\n"
       "        max_root_distance: 1.5s,\n"
       "        stratum_warning: 4,\n"
       "        stratum_critical: 15,\n"
       "    },\n"
       "}"},
      {{"ntp-drift", "--ntp-server", "pool.test", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--every-address"},
       "Options {\n"
       "    command: NTPDrift {\n"
       "        ntp_server: \"pool.test\",\n"
       "        warning_threshold: 1s,\n"
       "        critical_threshold: 2s,\n"
       "        every_address: true,\n"
       "    },\n"
       "}"},
      // The NTS options, each on its own and all together.
      {{"ntp-drift", "--ntp-server", "ntp1.example.org", "--nts",
        "--warning-threshold", "1s", "--critical-threshold", "2s"},
       "Options {\n"
       "    command: NTPDrift {\n"
       "        ntp_server: \"ntp1.example.org\",\n"
       "        warning_threshold: 1s,\n"
       "        critical_threshold: 2s,\n"
       "        nts: true,\n"
       "        nts_ca_file: \"\",\n"
       "        nts_certificate_warning: None,\n"
       "    },\n"
       "}"},
      {{"ntp-drift", "--nts-certificate-warning", "14d", "--ntp-server",
        "127.0.0.1:4460", "--warning-threshold", "1s",
        "--nts-ca-file=/a/ca.pem", "--critical-threshold", "2s", "--perfdata",
        "--nts"},
       "Options {\n"
       "    command: NTPDrift {\n"
       "        ntp_server: \"127.0.0.1:4460\",\n"
       "        warning_threshold: 1s,\n"
       "        critical_threshold: 2s,\n"
       "        perfdata: true,\n"
       "        nts: true,\n"
       "        nts_ca_file: \"/a/ca.pem\",\n"
       "        nts_certificate_warning: Some(1209600s),\n"
       "    },\n"
       "}"},
      // The longest warning time a signed duration holds.
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--nts", "--nts-certificate-warning",
        "9223372036854775807s"},
       "Options {\n"
       "    command: NTPDrift {\n"
       "        ntp_server: \"x\",\n"
       "        warning_threshold: 1s,\n"
       "        critical_threshold: 2s,\n"
       "        nts: true,\n"
       "        nts_ca_file: \"\",\n"
       "        nts_certificate_warning: Some(9223372036854775807s),\n"
       "    },\n"
       "}"},
      {{"daemon-status", "--critical-threshold=1s", "--warning-threshold",
        "100ms"},
       "Options {\n"
       "    command: DaemonStatus {\n"
       "        daemon: Auto,\n"
       "        chrony_address: \"\",\n"
       "        warning_threshold: 0.1s,\n"
       "        critical_threshold: 1s,\n"
       "        sources_warning: 1,\n"
       "        sources_critical: 1,\n"
       "        max_root_distance: None,\n"
       "        max_age: None,\n"
       "    },\n"
       "}"},
      {{"daemon-status", "--daemon", "chronyd", "--chrony-address=[::1]:10323",
        "--warning-threshold", "100ms", "--critical-threshold", "1s",
        "--sources-warning", "3", "--sources-critical=2",
        "--max-root-distance", "1.5s", "--max-age=1h", "--perfdata"},
       "Options {\n"
       "    command: DaemonStatus {\n"
       "        daemon: Chronyd,\n"
       "        chrony_address: \"[::1]:10323\",\n"
       "        warning_threshold: 0.1s,\n"
       "        critical_threshold: 1s,\n"
       "        perfdata: true,\n"
       "        sources_warning: 3,\n"
       "        sources_critical: 2,\n"
       "        max_root_distance: Some(1.5s),\n"
       "        max_age: Some(3600s),\n"
       "    },\n"
       "}"},
      {{"sync-status", "--critical-threshold=1s", "--warning-threshold",
        "100ms"},
       "Options {\n"
       "    command: SyncStatus {\n"
       "        warning_threshold: 0.1s,\n"
       "        critical_threshold: 1s,\n"
       "    },\n"
       "}"},
      {{"sync-status", "--warning-threshold", "100ms", "--perfdata",
        "--critical-threshold", "1s"},
       "Options {\n"
       "    command: SyncStatus {\n"
       "        warning_threshold: 0.1s,\n"
       "        critical_threshold: 1s,\n"
       "        perfdata: true,\n"
       "    },\n"
       "}"},
      // A path is any bytes, UTF-8 or not.
      {{"read-rtc", "--rtc-device", "/dev/rtc\xff"},
       "Options {\n"
       "    command: ReadRTC {\n"
       "        rtc_device: \"/dev/rtc\xff\",\n"
       "    },\n"
       "}"},
      {{"set-rtc", "--date-time", "2024-02-29 23:59:59 -01:30:00",
        "--rtc-device", "/dev/rtc1"},
       "Options {\n"
       "    command: SetRTC {\n"
       "        rtc_device: \"/dev/rtc1\",\n"
       "        date_time: 2024-02-29 23:59:59.0 -01:30:00,\n"
       "    },\n"
       "}"},
      {kJumps,
       jumps_record(default_buckets, "LowestOccurring", "CheckTime", "false")},
      {jumps_with({"--check-bucket-size", "2s", "--result-bucket-size=0.5s",
                   "--result-bucket-labels", "lowest-theoretical",
                   "--output-order", "offset", "--merge-by-offset"}),
       jumps_record("        check_bucket_size: 2s,\n"
                    "        result_bucket_size: 0.5s,\n",
                    "LowestTheoretical", "Offset", "true")},
  };
  for (const Case& c : cases) {
    // The label is the subcommand alone, so the many ntp-drift cases share it. The expected record
    // printed with a failure tells them apart.
    SCOPED_TRACE(c.args[0]);
    ParseResult result = parse_args(c.args);
    // The pointer refers into result, so result has to be a named variable that lives until the
    // end of the pass, not a temporary.
    const Options* options = std::get_if<Options>(&result);
    // This has to be fatal, because the next line reads through the pointer. It ends the whole
    // test, so the cases after a refused one are not run. The message is evaluated only on
    // failure, when the result does hold an Exit; otherwise this get would throw.
    ASSERT_NE(options, nullptr) << std::get<Exit>(result).err;
    EXPECT_EQ(debug_pretty(*options), c.record);
  }
}

// Pins the message of each refused line and, through lines with more than one error, which error
// is reported first. An unknown argument comes before a missing option, a value that does not
// parse comes before the rule that ties it to `--nts`, and the jump finder is asked last. A change
// in the order of these steps shows up here even if every message stays the same.
TEST(CommandLine, UsageErrors) {
  struct Case {
    Args args;
    // The error text alone, without a line break or the hint; usage() adds both before the
    // comparison.
    std::string message;
  };
  // Neither byte can occur in valid UTF-8. The server name must be text and is refused with them,
  // while the device path in Records takes the byte 0xff as it is.
  const std::string bad = "\xff\xfe";
  // Limits are tried just outside: 9 and 0 for samples of 1 to 8, 16 and 0 for a stratum of 1 to
  // 15, 1000 for a source count up to 999, and 2^63 seconds for a time of at most 2^63 - 1. "-5s"
  // as a separate argument is taken for an option, so the threshold has no value; after "=" it
  // reaches the duration parser, which finds it negative. An empty value is "required" for paths,
  // names and addresses, but "Invalid value ''" for durations and numbers. Columns count from 0:
  // the "e" of "1e3" is at column 1.
  const Case cases[] = {
      {{"no-such-command", "--help"},
       "Unrecognized subcommand 'no-such-command'"},
      {{"help", "no-such-command"},
       "Unrecognized subcommand 'no-such-command'"},
      {{"--no-such-option"},
       "The following argument was not expected: --no-such-option"},
      {{"rtc-drift", "--warning-threshold", "2s"},
       "--critical-threshold is required"},
      {{"sync-status", "--critical-threshold", "1s"},
       "--warning-threshold is required"},
      {{"daemon-status", "--daemon", "ntpd", "--warning-threshold", "1s",
        "--critical-threshold", "2s"},
       "Invalid value 'ntpd' for '--daemon <DAEMON>': not one of auto, "
       "chronyd, timesyncd"},
      {{"daemon-status", "--warning-threshold", "1s", "--critical-threshold",
        "2s", "--sources-warning", "1000"},
       "Invalid value '1000' for '--sources-warning <N>': not a whole number "
       "from 0 to 999"},
      {{"daemon-status", "--chrony-address=", "--warning-threshold", "1s",
        "--critical-threshold", "2s"},
       "A value is required for '--chrony-address <HOST:PORT>' but none was "
       "supplied"},
      {{"daemon-status", "--warning-threshold", "1s", "--critical-threshold",
        "2s", "--max-age="},
       "Invalid value '' for '--max-age <DURATION>': invalid duration: Empty "
       "input"},
      {{"sync-status", "--warning-threshold", "1s", "--critical-threshold",
        "1e3"},
       "Invalid value '1e3' for '--critical-threshold <CRITICAL_THRESHOLD>': "
       "invalid duration: Syntax error: No exponent allowed at column 1"},
      // Unknown arguments are named before missing options, in their order.
      {{"rtc-drift", "--rtc-device", "/dev/rtc0"},
       "The following arguments were not expected: --rtc-device /dev/rtc0"},
      {{"read-rtc", "--rtc-device", "/dev/rtc0", "--merge-by-offset"},
       "The following argument was not expected: --merge-by-offset"},
      {{"rtc-drift", "--version"},
       "The following argument was not expected: --version"},
      {{"set-rtc", "--rtc-device", "/dev/rtc0", "--date-time", "2024-01-01",
        "00:00:00", "+00:00:00"},
       "The following arguments were not expected: 00:00:00 +00:00:00"},
      {{"read-rtc", "--rtc-device", "/dev/rtc0", "--rtc-device", "/dev/rtc0"},
       "--rtc-device: At Most 1 required but received 2"},
      {jumps_with({"--merge-by-offset=false"}),
       "Unexpected value 'false' for '--merge-by-offset' found; no more were "
       "expected"},
      // --perfdata is a flag of the checks only, given once, no value.
      {{"rtc-drift", "--warning-threshold", "1s", "--critical-threshold", "2s",
        "--perfdata=false"},
       "Unexpected value 'false' for '--perfdata' found; no more were "
       "expected"},
      {{"ntp-drift", "--perfdata=", "--ntp-server", "127.0.0.1"},
       "Unexpected value '' for '--perfdata' found; no more were expected"},
      {{"sync-status", "--perfdata=true", "--warning-threshold", "1s",
        "--critical-threshold", "2s"},
       "Unexpected value 'true' for '--perfdata' found; no more were "
       "expected"},
      {{"rtc-drift", "--warning-threshold", "1s", "--critical-threshold", "2s",
        "--perfdata", "--perfdata"},
       "--perfdata: At Most 1 required but received 2"},
      {{"read-rtc", "--rtc-device", "/dev/rtc0", "--perfdata"},
       "The following argument was not expected: --perfdata"},
      {jumps_with({"--perfdata"}),
       "The following argument was not expected: --perfdata"},
      // A value missing at the end, taken for an option, or empty.
      {{"read-rtc", "--rtc-device"},
       "A value is required for '--rtc-device <RTC_DEVICE>' but none was "
       "supplied"},
      {{"rtc-drift", "--warning-threshold", "-5s", "--critical-threshold",
        "5s"},
       "A value is required for '--warning-threshold <WARNING_THRESHOLD>' but "
       "none was supplied"},
      {{"read-rtc", "--rtc-device="},
       "A value is required for '--rtc-device <RTC_DEVICE>' but none was "
       "supplied"},
      {{"rtc-drift", "--warning-threshold=", "--critical-threshold", "5s"},
       "Invalid value '' for '--warning-threshold <WARNING_THRESHOLD>': "
       "invalid duration: Empty input"},
      {{"rtc-drift", "--warning-threshold=-5s", "--critical-threshold", "5s"},
       "Invalid value '-5s' for '--warning-threshold <WARNING_THRESHOLD>': "
       "invalid duration: Number was negative"},
      {{"set-rtc", "--rtc-device", "/dev/rtc0", "--date-time",
        "2024-02-30 00:00:00 +00:00:00"},
       "Invalid value '2024-02-30 00:00:00 +00:00:00' for '--date-time "
       "<YYYY-MM-DD HH:MM:SS +00:00:00>': day was not in range"},
      {{"ntp-drift", "--ntp-server", "127.0.0.1", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--nts", "--nts-certificate-warning",
        "soon"},
       "Invalid value 'soon' for '--nts-certificate-warning <DURATION>': "
       "invalid duration: Invalid input: soon"},
      {jumps_with({"--output-order", "Offset"}),
       "Invalid value 'Offset' for '--output-order <OUTPUT_ORDER>': invalid "
       "output order: Offset"},
      {{"ntp-drift", "--ntp-server", bad, "--warning-threshold", "1s",
        "--critical-threshold", "2s"},
       "Invalid UTF-8 was detected in the value for '--ntp-server "
       "<NTP_SERVER>'"},
      // The samples: 1 to 8, once, with a value, for ntp-drift alone; so is
      // the flag.
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--samples", "9"},
       "Invalid value '9' for '--samples <SAMPLES>': not a whole number from 1 "
       "to 8"},
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--samples=0"},
       "Invalid value '0' for '--samples <SAMPLES>': not a whole number from 1 "
       "to 8"},
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--samples="},
       "Invalid value '' for '--samples <SAMPLES>': not a whole number from 1 "
       "to 8"},
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--samples"},
       "A value is required for '--samples <SAMPLES>' but none was supplied"},
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--samples", "2", "--samples", "3"},
       "--samples: At Most 1 required but received 2"},
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--every-address=true"},
       "Unexpected value 'true' for '--every-address' found; no more were "
       "expected"},
      // A stratum threshold: 1 to 15 in plain digits; the root distance a
      // duration.
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--stratum-warning", "16"},
       "Invalid value '16' for '--stratum-warning <STRATUM>': not a whole "
       "number from 1 to 15"},
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--stratum-critical=0"},
       "Invalid value '0' for '--stratum-critical <STRATUM>': not a whole "
       "number from 1 to 15"},
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--stratum-critical=04"},
       "Invalid value '04' for '--stratum-critical <STRATUM>': not a whole "
       "number from 1 to 15"},
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--stratum-warning="},
       "Invalid value '' for '--stratum-warning <STRATUM>': not a whole "
       "number from 1 to 15"},
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--max-root-distance", "far"},
       "Invalid value 'far' for '--max-root-distance <DURATION>': invalid "
       "duration: Invalid input: far"},
      {{"rtc-drift", "--warning-threshold", "1s", "--critical-threshold", "2s",
        "--samples", "2"},
       "The following arguments were not expected: --samples 2"},
      // NTS asks the one server its key exchange names, in either order.
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--every-address", "--nts"},
       "--every-address cannot be used with --nts: the key exchange names one "
       "server"},
      {{"ntp-drift", "--nts", "--samples", "4", "--ntp-server", "x",
        "--warning-threshold", "1s", "--critical-threshold", "2s",
        "--every-address"},
       "--every-address cannot be used with --nts: the key exchange names one "
       "server"},
      // The NTS options ask for --nts: without it the run would be plain
      // SNTP. An empty CA file would be the system's store; a warning time
      // beyond a signed duration cannot be compared.
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--nts-ca-file", "a.pem"},
       "--nts-ca-file cannot be used without --nts"},
      {{"ntp-drift", "--nts-certificate-warning=14d", "--ntp-server", "x",
        "--warning-threshold", "1s", "--critical-threshold", "2s"},
       "--nts-certificate-warning cannot be used without --nts"},
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--nts", "--nts-ca-file="},
       "A value is required for '--nts-ca-file <FILE>' but none was supplied"},
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--nts-ca-file="},
       "A value is required for '--nts-ca-file <FILE>' but none was supplied"},
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--nts", "--nts-certificate-warning="},
       "Invalid value '' for '--nts-certificate-warning <DURATION>': invalid "
       "duration: Empty input"},
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--nts", "--nts-certificate-warning",
        "99999999999999999999d"},
       "Invalid value '99999999999999999999d' for '--nts-certificate-warning "
       "<DURATION>': too long a duration (at most 9223372036854775807s)"},
      {{"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
        "--critical-threshold", "2s", "--nts", "--nts-certificate-warning",
        "9223372036854775808s"},
       "Invalid value '9223372036854775808s' for '--nts-certificate-warning "
       "<DURATION>': too long a duration (at most 9223372036854775807s)"},
      // The first value that does not parse is named, in the record's order.
      {{"rtc-drift", "--critical-threshold", "x", "--warning-threshold", "y"},
       "Invalid value 'y' for '--warning-threshold <WARNING_THRESHOLD>': "
       "invalid duration: Invalid input: y"},
      {{"find-rtc-jumps", "--rtc-device", "", "--start-time", "x",
        "--check-interval-duration", "x", "--resolution-no-jump", "x",
        "--resolution-jump", "x"},
       "A value is required for '--rtc-device <RTC_DEVICE>' but none was "
       "supplied"},
      // Every value parses, then the jump finder refuses the search.
      {{"find-rtc-jumps", "--rtc-device", "/dev/refused", "--start-time",
        "2024-01-01 00:00:00 +00:00:00", "--check-interval-duration", "8s",
        "--resolution-no-jump", "4s", "--resolution-jump", "1s"},
       "refused for the test"},
      {{"find-rtc-jumps", "--rtc-device", "/dev/refused", "--start-time",
        "2024-01-01 00:00:00 +00:00:00", "--check-interval-duration", "8s",
        "--resolution-no-jump", "4s", "--resolution-jump", "1s",
        "--output-order", "x"},
       "Invalid value 'x' for '--output-order <OUTPUT_ORDER>': invalid output "
       "order: x"},
  };
  for (const Case& c : cases) {
    // Prints all the arguments, since many cases share a subcommand and differ only in one option
    // or its form.
    SCOPED_TRACE(testing::PrintToString(c.args));
    ParseResult result = parse_args(c.args);
    // Null means that the line was accepted although the case expects a usage error.
    const Exit* exit = std::get_if<Exit>(&result);
    // Shows the options that were wrongly accepted. As the message is evaluated only when the
    // assertion fails, the get finds Options there and does not throw. The return also keeps the
    // null pointer from being read below.
    ASSERT_NE(exit, nullptr) << debug_pretty(std::get<Options>(result));
    // Compares all three members, so each case also checks that the status is 2 and that nothing
    // goes to standard output. That matters for a check run by Icinga, which would take text on
    // standard output for the result.
    EXPECT_EQ(*exit, usage(c.message));
  }
}

// Pins the lines that end the process without an error, and the bare line, which shows the same
// top help but fails. Here the stream and the status matter as much as the text: help that was
// asked for goes to standard output with 0, help shown for want of a subcommand goes to standard
// error with 2.
TEST(CommandLine, HelpAndVersion) {
  struct Case {
    // May be empty, which stands for the program run without arguments.
    Args args;
    // The complete end of the process, not just a message, because the cases differ in status and
    // stream and none of them carries the hint that usage() adds.
    Exit exit;
  };
  // Each subcommand is asked for its help in both forms, `help NAME` and `NAME --help`, and both
  // must give the same bytes. Some lines put other options before `--help` while required ones are
  // still missing. VELK_VERSION is joined to the literals around it, so it must be defined as a
  // string literal or the test does not compile. `--version` belongs to the top level: after
  // rtc-drift it is an unexpected argument, as UsageErrors shows.
  const Case cases[] = {
      {{}, Exit{2, "", kTopHelp}},
      {{"--help"}, Exit{0, kTopHelp, ""}},
      {{"help"}, Exit{0, kTopHelp, ""}},
      {{"help", "rtc-drift"}, Exit{0, kRtcDriftHelp, ""}},
      {{"rtc-drift", "--help"}, Exit{0, kRtcDriftHelp, ""}},
      {{"rtc-drift", "--warning-threshold", "1s", "--help"},
       Exit{0, kRtcDriftHelp, ""}},
      {{"help", "ntp-drift"}, Exit{0, kNtpDriftHelp, ""}},
      {{"ntp-drift", "--perfdata", "--help"}, Exit{0, kNtpDriftHelp, ""}},
      {{"help", "sync-status"}, Exit{0, kSyncStatusHelp, ""}},
      {{"sync-status", "--help"}, Exit{0, kSyncStatusHelp, ""}},
      {{"help", "daemon-status"}, Exit{0, kDaemonStatusHelp, ""}},
      {{"daemon-status", "--help"}, Exit{0, kDaemonStatusHelp, ""}},
      {{"help", "read-rtc"}, Exit{0, kReadRtcHelp, ""}},
      {{"read-rtc", "--help"}, Exit{0, kReadRtcHelp, ""}},
      {{"help", "set-rtc"}, Exit{0, kSetRtcHelp, ""}},
      {{"set-rtc", "--rtc-device", "/dev/rtc0", "--help"},
       Exit{0, kSetRtcHelp, ""}},
      {{"help", "find-rtc-jumps"}, Exit{0, kFindRtcJumpsHelp, ""}},
      {{"find-rtc-jumps", "--help"}, Exit{0, kFindRtcJumpsHelp, ""}},
      {{"help", "help"}, Exit{0, kHelpHelp, ""}},
      {{"help", "--help"}, Exit{0, kHelpHelp, ""}},
      {{"--version"}, Exit{0, "velk-check-time " VELK_VERSION "\n", ""}},
  };
  for (const Case& c : cases) {
    // The whole list is printed and not its first entry, because the first case has no entry to
    // read.
    SCOPED_TRACE(testing::PrintToString(c.args));
    ParseResult result = parse_args(c.args);
    const Exit* exit = std::get_if<Exit>(&result);
    // Fatal for the same reason as in the other tests: the pointer is read on the next line. The
    // options in the message show what the line was taken to mean instead of a request for help.
    ASSERT_NE(exit, nullptr) << debug_pretty(std::get<Options>(result));
    // A difference in any of the status, the output or the error text fails the case, and the loop
    // goes on to the next one, so one run shows every help text that changed.
    EXPECT_EQ(*exit, c.exit);
  }
}

// Only agreement is tested here: no expected result is written down, and a line may be accepted or
// refused as long as both parsers do the same. A case whose result matters in itself belongs in
// one of the tests above. Add a line here when the direct reader learns a new form or an option
// gains a rule, above all for repeated options, empty values after "=", and values that look like
// an option or a subcommand.
TEST(CommandLine, ReadDirectlyAsCli11Would) {
  // Values that look like something else, and lines near the plain form;
  // parse_args holds each to the result through CLI11.
  const Args cases[] = {
      {"ntp-drift", "--ntp-server", "rtc-drift", "--warning-threshold", "help",
       "--critical-threshold", "--help"},
      {"ntp-drift", "--ntp-server", "--warning-threshold=1s",
       "--critical-threshold", "2s"},
      {"ntp-drift", "--ntp-server=a=b", "--warning-threshold=--help",
       "--critical-threshold=-1s"},
      {"ntp-drift", "--ntp-server", "", "--warning-threshold", "1s",
       "--critical-threshold", "2s"},
      {"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
       "--critical-threshold", "2s", "--"},
      {"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
       "--critical-threshold", "2s", "extra"},
      {"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
       "--critical-threshold", "2s", "--rtc-device", "/dev/rtc0"},
      {"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
       "--Critical-Threshold", "2s"},
      {"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s", "-h"},
      {"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
       "--critical-threshold"},
      {"ntp-drift", "--ntp-server", "x", "--ntp-server=y",
       "--warning-threshold", "1s", "--critical-threshold", "2s"},
      // The options that may be left out, given, doubled or left empty.
      {"daemon-status", "--warning-threshold", "1s", "--critical-threshold",
       "2s", "--chrony-address", "127.0.0.1:323", "--max-age", "1h",
       "--max-root-distance=", "--sources-critical", "-1"},
      {"daemon-status", "--warning-threshold", "1s", "--critical-threshold",
       "2s", "--max-age", "1h", "--max-age", "2h"},
      {"daemon-status", "--warning-threshold", "1s", "--critical-threshold",
       "2s", "--chrony-address="},
      {"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
       "--critical-threshold", "2s", "--nts", "--nts-ca-file", "a.pem",
       "--nts-certificate-warning=14d"},
      {"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
       "--critical-threshold", "2s", "--nts", "--nts"},
      {"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
       "--critical-threshold", "2s", "--nts-ca-file", "a", "--nts-ca-file",
       "b"},
      {"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
       "--critical-threshold", "2s", "--nts-certificate-warning="},
      {"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
       "--critical-threshold", "2s", "--nts", "--nts-ca-file="},
      {"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
       "--critical-threshold", "2s", "--nts", "--nts-ca-file", ""},
      {"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
       "--critical-threshold", "2s", "--nts-ca-file", "a.pem"},
      {"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
       "--critical-threshold", "2s", "--nts", "--nts-certificate-warning",
       "99999999999999999999d"},
      jumps_with({"--merge-by-offset", "--merge-by-offset"}),
      jumps_with({"--merge-by-offset="}),
      jumps_with({"--check-bucket-size="}),
      {"find-rtc-jumps", "--merge-by-offset", "--rtc-device", "/dev/rtc0",
       "--start-time=2024-01-01 00:00:00 +00:00:00",
       "--check-interval-duration", "8s", "--resolution-no-jump", "4s",
       "--resolution-jump", "1s", "--output-order", "offset"},
      {"rtc-drift"},
      {"rtc-drift", "--perfdata", "--warning-threshold", "1s",
       "--critical-threshold", "2s"},
      {"rtc-drift", "--warning-threshold", "1s", "--critical-threshold", "2s",
       "--perfdata", "--perfdata"},
      {"ntp-drift", "--ntp-server", "x", "--warning-threshold", "1s",
       "--critical-threshold", "2s", "--perfdata=yes"},
      {"read-rtc", "--rtc-device", "/dev/rtc0", "--perfdata"},
      {"rtc-drift", "--warning-threshold", "1s", "--critical-threshold", "2s",
       "--version"},
      {"--version", "rtc-drift"},
      {"help", "ntp-drift"},
  };
  for (const Args& args : cases) {
    // The comparison happens inside parse_args(), where a failure would name only that function's
    // line. The trace adds the arguments, without which the failing case could not be told.
    SCOPED_TRACE(testing::PrintToString(args));
    // The result is dropped because the comparison has already been made inside the call. A
    // mismatch there is not fatal, so the remaining lines are still tried.
    parse_args(args);
  }
}

}  // namespace
}  // namespace velk
