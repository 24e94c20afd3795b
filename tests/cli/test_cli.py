# SPDX-License-Identifier: Apache-2.0
"""The command line of the built binary: subcommands, options, help, version
and usage errors, with their streams and exit statuses."""
import re
import unittest

import velk

MISSING = "/nonexistent/velk-test-rtc"
JUMPS_REQUIRED = ["find-rtc-jumps", "--rtc-device", MISSING,
                  "--start-time", "2024-01-01 00:00:00 +00:00:00",
                  "--check-interval-duration", "8s",
                  "--resolution-no-jump", "4s", "--resolution-jump", "1s"]
RUN_HINT = "Run with --help for more information."


def debug_env():
    """Shows the program's DEBUG records, uncoloured, on standard output."""
    return velk.clean_env(NO_COLOR="1",
                          VELK_CHECK_TIME_STDOUT_LOG="velk_check_time=debug")


def options_record(result):
    """The multi-line DEBUG record of the parsed options, without its timestamp."""
    text = result.stdout
    start = text.index("Options {")
    end = text.index("\n}", start) + 2
    return text[start:end]


class UsageErrors(unittest.TestCase):
    def assertUsageError(self, result, *expected_lines):
        self.assertEqual(result.status, 2, result)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr, "\n".join(expected_lines + (RUN_HINT,)) + "\n")

    def test_no_arguments_prints_the_help_on_stderr(self):
        result = velk.run()
        self.assertEqual(result.status, 2)
        self.assertEqual(result.stdout, "")
        self.assertTrue(result.stderr.startswith(
            "Icinga checks related to system time and RTC\n"), result.stderr)
        for sub in ["rtc-drift", "ntp-drift", "sync-status", "read-rtc", "set-rtc", "find-rtc-jumps",
                    "daemon-status", "help"]:
            self.assertRegex(result.stderr, rf"\n  {sub} ")

    def test_missing_required_option_is_named(self):
        self.assertUsageError(velk.run("rtc-drift", "--warning-threshold", "2s"),
                              "--critical-threshold is required")

    def test_rejected_values_name_value_option_and_reason(self):
        cases = [
            (["rtc-drift", "--warning-threshold", "1e3", "--critical-threshold", "5s"],
             "Invalid value '1e3' for '--warning-threshold <WARNING_THRESHOLD>': "
             "invalid duration: Syntax error: No exponent allowed at column 1"),
            (["rtc-drift", "--warning-threshold=-5s", "--critical-threshold", "5s"],
             "Invalid value '-5s' for '--warning-threshold <WARNING_THRESHOLD>': "
             "invalid duration: Number was negative"),
            (["set-rtc", "--rtc-device", MISSING, "--date-time", "2024-02-30 00:00:00 +00:00:00"],
             "Invalid value '2024-02-30 00:00:00 +00:00:00' for "
             "'--date-time <YYYY-MM-DD HH:MM:SS +00:00:00>': day was not in range"),
            (JUMPS_REQUIRED + ["--result-bucket-labels", "Lowest-Occurring"],
             "Invalid value 'Lowest-Occurring' for '--result-bucket-labels "
             "<RESULT_BUCKET_LABELS>': Unexpected value: Lowest-Occurring"),
            (JUMPS_REQUIRED + ["--output-order", "Offset"],
             "Invalid value 'Offset' for '--output-order <OUTPUT_ORDER>': "
             "invalid output order: Offset"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertUsageError(velk.run(*args), message)

    def test_empty_rtc_device_is_a_missing_value(self):
        self.assertUsageError(
            velk.run("read-rtc", "--rtc-device", ""),
            "A value is required for '--rtc-device <RTC_DEVICE>' but none was supplied")
        self.assertUsageError(
            velk.run("set-rtc", "--rtc-device=", "--date-time", "2024-01-01 00:00:00 +00:00:00"),
            "A value is required for '--rtc-device <RTC_DEVICE>' but none was supplied")
        self.assertUsageError(
            velk.run("rtc-drift", "--warning-threshold=", "--critical-threshold", "5s"),
            "Invalid value '' for '--warning-threshold <WARNING_THRESHOLD>': invalid duration: Empty input")

    def test_ntp_server_must_be_utf8(self):
        result = velk.run("ntp-drift", b"--ntp-server=\xff\xfe".decode("utf-8", "surrogateescape"),
                          "--warning-threshold", "1s", "--critical-threshold", "2s")
        self.assertUsageError(
            result, "Invalid UTF-8 was detected in the value for '--ntp-server <NTP_SERVER>'")

    def test_option_given_twice(self):
        result = velk.run("read-rtc", "--rtc-device", MISSING, "--rtc-device", MISSING)
        self.assertEqual(result.status, 2, result)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr, "--rtc-device: At Most 1 required but received 2\n" + RUN_HINT + "\n")

    def test_unknown_options_and_subcommands(self):
        # An argument the subcommand does not know is named even when a
        # required option is missing too.
        cases = [
            (["read-rtc", "--rtc-device", MISSING, "--merge-by-offset"],
             "The following argument was not expected: --merge-by-offset"),
            (["rtc-drift", "--merge-by-offset"],
             "The following argument was not expected: --merge-by-offset"),
            (["rtc-drift", "--warning-threshold", "1s", "--critical-threshold", "2s",
              "--version"], "The following argument was not expected: --version"),
            (["rtc-drift", "--version"], "The following argument was not expected: --version"),
            (["read-rtc", "--version"], "The following argument was not expected: --version"),
            (["rtc-drift", "--rtc-device", MISSING],
             "The following arguments were not expected: --rtc-device " + MISSING),
            (["no-such-command", "--help"], "Unrecognized subcommand 'no-such-command'"),
            (["help", "no-such-command"], "Unrecognized subcommand 'no-such-command'"),
            (["--no-such-option"], "The following argument was not expected: --no-such-option"),
            (["read-rtc", "--rtc-device", MISSING, "-x"],
             "The following argument was not expected: -x"),
            (JUMPS_REQUIRED + ["--merge-by-offset=false"],
             "Unexpected value 'false' for '--merge-by-offset' found; no more were expected"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertUsageError(velk.run(*args), message)

    def test_nts_options_without_nts_or_with_values_that_cannot_serve(self):
        # Without --nts the run would be plain, unauthenticated SNTP.
        ntp = ["ntp-drift", "--ntp-server", "127.0.0.1:1", "--warning-threshold", "1s",
               "--critical-threshold", "2s"]
        too_long = ("Invalid value '99999999999999999999d' for '--nts-certificate-warning "
                    "<DURATION>': too long a duration (at most 9223372036854775807s)")
        cases = [
            (ntp + ["--nts-ca-file", "/etc/ssl/certs/ca-certificates.crt"],
             "--nts-ca-file cannot be used without --nts"),
            (ntp + ["--nts-certificate-warning", "14d"],
             "--nts-certificate-warning cannot be used without --nts"),
            (ntp + ["--nts", "--nts-ca-file="],
             "A value is required for '--nts-ca-file <FILE>' but none was supplied"),
            (ntp + ["--nts", "--nts-certificate-warning", "99999999999999999999d"], too_long),
            (ntp + ["--nts-certificate-warning", "99999999999999999999d"], too_long),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertUsageError(velk.run(*args), message)

    def test_unquoted_date_time_is_rejected(self):
        result = velk.run("set-rtc", "--rtc-device", MISSING,
                          "--date-time", "2024-01-01", "00:00:00", "+00:00:00")
        self.assertUsageError(
            result, "The following arguments were not expected: 00:00:00 +00:00:00")

    def test_values_must_be_utf8(self):
        bad = b"\xff\xfe".decode("utf-8", "surrogateescape")
        cases = [
            (["rtc-drift", "--warning-threshold", "1" + bad, "--critical-threshold", "2s"],
             "'--warning-threshold <WARNING_THRESHOLD>'"),
            (JUMPS_REQUIRED + ["--output-order=" + bad], "'--output-order <OUTPUT_ORDER>'"),
        ]
        for args, option in cases:
            with self.subTest(args=args):
                self.assertUsageError(
                    velk.run(*args), "Invalid UTF-8 was detected in the value for " + option)

    def test_option_without_a_value_at_the_end(self):
        self.assertUsageError(
            velk.run("read-rtc", "--rtc-device"),
            "A value is required for '--rtc-device <RTC_DEVICE>' but none was supplied")

    def test_value_starting_with_a_hyphen_is_taken_for_an_option(self):
        for value in ("--critical-threshold", "-5s"):
            with self.subTest(value=value):
                self.assertUsageError(
                    velk.run("rtc-drift", "--warning-threshold", value, "--critical-threshold", "5s"),
                    "A value is required for '--warning-threshold <WARNING_THRESHOLD>' "
                    "but none was supplied")


class HelpAndVersion(unittest.TestCase):
    def test_version_on_stdout(self):
        result = velk.run("--version")
        self.assertEqual((result.status, result.stdout, result.stderr),
                         (0, "velk-check-time 0.5.1\n", ""))

    def test_subcommand_help_shows_headings_value_names_and_defaults(self):
        # The whole text: defaults after "=", headings set off by a blank
        # line, and the blank line at the end.
        expected = (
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
            "                              stop when the samples are at least this close "
            "together when both samples agree on an offset\n"
            "  --resolution-jump RESOLUTION_JUMP REQUIRED\n"
            "                              stop when the samples are at least this close "
            "together when both samples disagree on an offset\n"
            "  --check-bucket-size CHECK_BUCKET_SIZE=1s\n"
            "                              round the check time down to the lowest value "
            "in buckets of this size\n"
            "  --result-bucket-size RESULT_BUCKET_SIZE=1s\n"
            "                              group the resulting offset in buckets of this size\n"
            "  --result-bucket-labels RESULT_BUCKET_LABELS=lowest-occurring\n"
            "                              how to label the result buckets\n"
            "  --output-order OUTPUT_ORDER=check-time\n"
            "                              how to sort the results\n"
            "  --merge-by-offset           merge entries with the same offset\n"
            "\n")
        for args in (["find-rtc-jumps", "--help"], ["help", "find-rtc-jumps"],
                     ["find-rtc-jumps", "--rtc-device", MISSING, "--help"]):
            with self.subTest(args=args):
                result = velk.run(*args)
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (0, expected, ""))

    def test_help_of_each_check(self):
        result = velk.run("help", "rtc-drift")
        self.assertEqual(result.status, 0, result)
        self.assertTrue(result.stdout.startswith("check for RTC drift\n"), result.stdout)
        self.assertRegex(result.stdout, r"RTC drift:\n\s+--warning-threshold WARNING_THRESHOLD REQUIRED\s+"
                                        r"threshold for RTC drift for WARNING\n")
        result = velk.run("ntp-drift", "--help")
        self.assertEqual(result.status, 0, result)
        self.assertRegex(result.stdout, r"--critical-threshold CRITICAL_THRESHOLD REQUIRED\s+"
                                        r"threshold for NTP drift FOR CRITICAL\n")

    def test_perfdata_flag_follows_the_critical_threshold(self):
        # ntp-drift has its samples and its server ratings between the two,
        # and its flag of every address after.
        samples = (
            "  --samples SAMPLES           exchanges with each address, 1 to 8 (default 1)\n"
            "  --max-root-distance DURATION\n"
            "                              refuse a server whose root distance is larger\n"
            "  --stratum-warning STRATUM   WARNING when the server's stratum is above this\n"
            "  --stratum-critical STRATUM  CRITICAL when the server's stratum is above this\n")
        every = "  --every-address             query every address of the name; show the median\n"
        for sub, critical_help, before, after in (
                ("rtc-drift", "threshold for RTC drift FOR CRITICAL", "", ""),
                ("ntp-drift", "threshold for NTP drift FOR CRITICAL", samples, every),
                ("sync-status", "threshold for the maximum error for CRITICAL", "", "")):
            with self.subTest(sub=sub):
                result = velk.run("help", sub)
                self.assertEqual((result.status, result.stderr), (0, ""), result)
                # ntp-drift's NTS options follow under a heading of their own.
                text = result.stdout
                if sub == "ntp-drift":
                    text = text[:text.index("\nNTS:\n")]
                self.assertTrue(text.endswith(
                    "  --critical-threshold CRITICAL_THRESHOLD REQUIRED\n"
                    f"                              {critical_help}\n" + before +
                    "  --perfdata                  append performance data to the status line\n"
                    + after + "\n"), result.stdout)

    def test_nts_options_under_their_own_heading(self):
        result = velk.run("help", "ntp-drift")
        self.assertEqual((result.status, result.stderr), (0, ""), result)
        self.assertTrue(result.stdout.endswith(
            "  --perfdata                  append performance data to the status line\n"
            "  --every-address             query every address of the name; show the median\n"
            "\n"
            "\n"
            "NTS:\n"
            "  --nts-ca-file FILE          trust the CA certificates in this PEM file, not the system's\n"
            "  --nts-certificate-warning DURATION\n"
            "                              WARNING when the server's certificate ends within this time\n"
            "  --nts                       authenticate with NTS; the server is the key exchange "
            "server, port 4460 unless given\n"
            "\n"), result.stdout)

    def test_top_level_help(self):
        for args in (["--help"], ["help"]):
            with self.subTest(args=args):
                result = velk.run(*args)
                self.assertEqual(result.status, 0, result)
                self.assertTrue(result.stdout.startswith(
                    "Icinga checks related to system time and RTC\n"), result.stdout)
                self.assertIn("--version", result.stdout)


class ParsedOptions(unittest.TestCase):
    def test_equals_and_next_argument_forms_give_the_same_options(self):
        spaced = velk.run("read-rtc", "--rtc-device", MISSING, env=debug_env())
        joined = velk.run(f"read-rtc", f"--rtc-device={MISSING}", env=debug_env())
        self.assertEqual(spaced.status, 3, spaced)
        self.assertEqual(options_record(spaced), options_record(joined))

        spaced = velk.run(*JUMPS_REQUIRED, "--output-order", "offset", env=debug_env())
        joined = velk.run(*[a for a in JUMPS_REQUIRED[:1]],
                          f"--rtc-device={MISSING}",
                          "--start-time=2024-01-01 00:00:00 +00:00:00",
                          "--check-interval-duration=8s", "--resolution-no-jump=4s",
                          "--resolution-jump=1s", "--output-order=offset", env=debug_env())
        self.assertEqual(options_record(spaced), options_record(joined))

    def test_find_rtc_jumps_defaults(self):
        result = velk.run(*JUMPS_REQUIRED, env=debug_env())
        self.assertEqual(options_record(result),
                         "Options {\n"
                         "    command: FindRTCJumps {\n"
                         f"        rtc_device: \"{MISSING}\",\n"
                         "        start_time: 2024-01-01 0:00:00.0 +00:00:00,\n"
                         "        check_interval_duration: 8s,\n"
                         "        resolution_no_jump: 4s,\n"
                         "        resolution_jump: 1s,\n"
                         "        check_bucket_size: 1s,\n"
                         "        result_bucket_size: 1s,\n"
                         "        result_bucket_labels: LowestOccurring,\n"
                         "        output_order: CheckTime,\n"
                         "        merge_by_offset: false,\n"
                         "    },\n"
                         "}")

    def test_options_in_any_order(self):
        a = velk.run("rtc-drift", "--warning-threshold", "9s", "--critical-threshold", "5s")
        b = velk.run("rtc-drift", "--critical-threshold", "5s", "--warning-threshold", "9s")
        self.assertEqual((a.status, a.stdout), (3, "UNKNOWN: Warning threshold is above critical threshold\n"))
        self.assertEqual((b.status, b.stdout), (a.status, a.stdout))


if __name__ == "__main__":
    unittest.main()
