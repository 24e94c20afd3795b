# SPDX-License-Identifier: Apache-2.0
"""sync-status on the host: its report agrees with the kernel's own figures.

The test reads the clock state with adjtimex right before and right after a
run. Meanwhile the kernel grows the maximum error and slews the offset
towards zero; a time daemon may change the state too, and an interval in
which it did is read again. The state is only read here, never set.
"""
import tempfile
import time
import unittest

import helpers
import kernel_clock as kc
import velk

MS = 10**6
THRESHOLDS = (100 * MS, 10**9)
ARGS = ("sync-status", "--warning-threshold", "100ms", "--critical-threshold", "1s")
ATTEMPTS = 5
UNREADABLE = ("error reading the kernel's clock state: "
              "Operation not permitted (os error 1)")
IMPLAUSIBLE = ("error reading the kernel's clock state: "
               "adjtimex's answer is not plausible (tick 0, tolerance 0)")


def between(value, a, b):
    return min(a, b) <= value <= max(a, b)


def steady(before, after, seconds):
    """Only the kernel moved the state: the maximum error grew by at most its
    rate, the offset came nearer to zero, and nothing else changed."""
    grown = after.maxerror_ns - before.maxerror_ns
    return (0 <= grown <= kc.GROWTH_NS_PER_S * (seconds + 1)
            and between(after.offset_ns, 0, before.offset_ns)
            and before._replace(maxerror_ns=0, offset_ns=0)
            == after._replace(maxerror_ns=0, offset_ns=0))


class AgreesWithAdjtimex(unittest.TestCase):
    maxDiff = None

    def run_between_reads(self, *args):
        """(result, state before, state after) of a steady interval."""
        for _ in range(ATTEMPTS):
            before = kc.read()
            started = time.monotonic()
            result = velk.run(*args)
            seconds = time.monotonic() - started
            after = kc.read()
            if steady(before, after, seconds):
                return result, before, after
        self.fail(f"the clock state changed during each of {ATTEMPTS} runs")

    def test_the_report_is_the_kernels_state(self):
        for perfdata in (False, True):
            with self.subTest(perfdata=perfdata):
                result, before, after = self.run_between_reads(
                    *ARGS, *(["--perfdata"] if perfdata else []))
                reported = kc.reported_state(result.lines)
                self.assertTrue(between(reported.maxerror_ns, before.maxerror_ns,
                                        after.maxerror_ns), (result, before, after))
                self.assertTrue(between(reported.offset_ns, before.offset_ns,
                                        after.offset_ns), (result, before, after))
                shown = before._replace(maxerror_ns=reported.maxerror_ns,
                                        offset_ns=reported.offset_ns)
                _, code = kc.status_word(reported.maxerror_ns, *THRESHOLDS)
                self.assertEqual((result.lines, result.stderr, result.status),
                                 (kc.report_lines(shown, *THRESHOLDS, perfdata), "", code))


class WithoutAdjtimex(unittest.TestCase):
    """The check under a seccomp filter that refuses the call."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="velk-sync-host-")
        cls.without = helpers.build("without_adjtimex", cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_without(self, *args, env=None, answer=()):
        return velk.run(*answer, velk.BINARY, *args, binary=self.without, env=env)

    def test_a_failed_read_is_an_unhandled_error(self):
        velk.assert_unhandled(self, self.run_without(*ARGS), UNREADABLE)
        quiet = velk.clean_env(NO_COLOR="1", VELK_CHECK_TIME_STDOUT_LOG="off")
        result = self.run_without(*ARGS, env=quiet)
        self.assertEqual((result.lines, result.stderr, result.status),
                         ([velk.UNHANDLED, UNREADABLE], "", 3))

    def test_a_success_that_writes_nothing_is_no_state(self):
        # The call returns 0 and leaves the record as the program passed it,
        # which read as it is would be a perfectly synchronised clock: OK.
        for perfdata in ((), ("--perfdata",)):
            with self.subTest(perfdata=perfdata):
                result = self.run_without(*ARGS, *perfdata, answer=("-e", "0"))
                velk.assert_unhandled(self, result, IMPLAUSIBLE)
        quiet = velk.clean_env(NO_COLOR="1", VELK_CHECK_TIME_STDOUT_LOG="off")
        result = self.run_without(*ARGS, env=quiet, answer=("-e", "0"))
        self.assertEqual((result.lines, result.stderr, result.status),
                         ([velk.UNHANDLED, IMPLAUSIBLE], "", 3))

    def test_the_thresholds_come_before_the_kernel(self):
        result = self.run_without("sync-status", "--warning-threshold", "2s",
                                  "--critical-threshold", "1s")
        self.assertEqual((result.lines, result.stderr, result.status),
                         (["UNKNOWN: Warning threshold is above critical threshold"], "", 3))


if __name__ == "__main__":
    unittest.main()
