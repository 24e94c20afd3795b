# SPDX-License-Identifier: Apache-2.0
"""What the ntp-drift tests share: running the check and reading its report."""
import functools
import re
import time

import velk
from report_text import date_time_ns, duration_ns, perfdata_seconds_ns

# The standard-output log layer off, so that stdout holds the program's own
# lines only and can be compared whole.
QUIET = velk.clean_env(NO_COLOR="1", VELK_CHECK_TIME_STDOUT_LOG="off")

SNTP_IO = "error on SNTP request: Input/output error: "
SNTP_PROTOCOL = "error on SNTP request: Protocol error: "

# The timestamps' fractions are truncated to 2^-32 s on the way.
SLACK_NS = 10


class Timed:
    """A run of the binary and the system time around it."""

    def __init__(self, result, start_ns, end_ns, seconds):
        self.result = result
        self.start_ns = start_ns
        self.end_ns = end_ns
        self.seconds = seconds


# The unhandled-error report of a run with the QUIET environment.
assert_unhandled = functools.partial(velk.assert_unhandled, logged=False)


def ntp_drift(server, warning="1s", critical="2s", env=None, binary=None, more=()):
    """Runs `ntp-drift` against `server` (text) with the given thresholds and
    the arguments `more`."""
    start_ns = time.time_ns()
    started = time.monotonic()
    result = velk.run("ntp-drift", "--ntp-server", server,
                      "--warning-threshold", warning,
                      "--critical-threshold", critical, *more,
                      env=QUIET if env is None else env, binary=binary)
    seconds = time.monotonic() - started
    return Timed(result, start_ns, time.time_ns(), seconds)


def assert_report(test, timed, status_line, status, perfdata=None, more_lines=0):
    """Checks the whole ntp-drift report and returns the clock offset in ns.

    The NTP time line holds the system time during the run plus the offset:
    it is read back and bounded by the times around the run. Every other line
    is compared exactly, the offset's line by its form; `more_lines` lines
    after them are the caller's to check.

    perfdata: None for a run without --perfdata, else (warning, critical,
    stratum) as the performance data shows them, and (answered, addresses)
    as a fourth for a query of several; see assert_perfdata."""
    result = timed.result
    test.assertEqual(result.status, status, result)
    test.assertEqual(result.stderr, "")
    lines = result.lines
    test.assertEqual(len(lines), 7 + more_lines, result)
    test.assertEqual(lines[1], "")
    test.assertTrue(lines[2].startswith("NTP    time: "), lines[2])
    test.assertEqual(lines[3], "")
    m = re.fullmatch(r"Clock offset: (\S+),", lines[4])
    test.assertIsNotNone(m, lines[4])
    offset_ns = duration_ns(m.group(1))
    if perfdata is None:
        test.assertEqual(lines[0], status_line)
    else:
        assert_perfdata(test, timed, lines[0], status_line, offset_ns, *perfdata)
    test.assertEqual(lines[5], "System time is behind NTP time" if offset_ns > 0
                     else "System time is ahead of NTP time")
    test.assertEqual(lines[6], "")
    system_ns = date_time_ns(lines[2][len("NTP    time: "):]) - offset_ns
    test.assertGreaterEqual(system_ns, timed.start_ns)
    test.assertLessEqual(system_ns, timed.end_ns)
    return offset_ns


PERFDATA = re.compile(r"\|offset=(\S+)s;(\S+);(\S+) delay=(\S+)s stratum=(\d+)"
                      r"(?: answered=(\d+);;;0;(\d+))?")


def assert_perfdata(test, timed, line, status_line, offset_ns, warning, critical, stratum,
                    answered=None):
    """The status line `line` of a run with --perfdata: `status_line`, then
    "|offset=...s;warning;critical delay=...s stratum=N" as a whole, and
    " answered=n;;;0;addresses" when `answered` is (n, addresses).

    The offset must be the report's clock offset `offset_ns` to the
    nanosecond; the round-trip delay, which the run's timing sets, is read by
    its form and bounded by the run's length (a few ns of slack for the
    timestamps' truncation); the rest is compared exactly."""
    test.assertTrue(line.startswith(status_line + "|"), line)
    m = PERFDATA.fullmatch(line[len(status_line):])
    test.assertIsNotNone(m, line)
    offset_text, warning_text, critical_text, delay_text, stratum_text, *counts = m.groups()
    test.assertEqual(perfdata_seconds_ns(offset_text), offset_ns, line)
    test.assertEqual((warning_text, critical_text, stratum_text),
                     (warning, critical, str(stratum)), line)
    test.assertEqual(counts, [None, None] if answered is None else [str(n) for n in answered],
                     line)
    delay_ns = perfdata_seconds_ns(delay_text)
    test.assertTrue(-SLACK_NS <= delay_ns <= timed.end_ns - timed.start_ns + SLACK_NS,
                    f"delay {delay_ns} ns outside the run: {line}")
    return delay_ns


def assert_offset_report(test, run, status_line, status, offset_line, ahead_ns=None,
                         attempts=20, perfdata=None):
    """Checks the report of `run()` (which returns a Timed and anything else)
    with assert_report and its clock-offset line against the regular
    expression `offset_line`; returns what `run()` returned.

    The measured offset differs from the true one by half the difference of
    the request's and the reply's ways, so by at most half the run's length:
    a real server serving the system clock gives 0 within that, and a
    scripted server `ahead_ns` ahead (from the request's transmit time on)
    gives `ahead_ns` less half the reply's way back. On a loaded machine that
    way can take longer than the millisecond or so `offset_line` allows; such
    a run, whose offset those bounds explain, is repeated, `attempts` runs in
    all (enough for a run with a quick reply on a machine loaded to twice its
    CPUs, where three in a row could all be slow). An offset outside the
    bounds fails at once. perfdata: as for assert_report."""
    for _ in range(attempts):
        outcome = run()
        timed = outcome[0]
        offset = assert_report(test, timed, status_line, status, perfdata)
        half_run = (timed.end_ns - timed.start_ns) // 2 + SLACK_NS
        if ahead_ns is None:
            low, high = -half_run, half_run
        else:
            low, high = ahead_ns - half_run, ahead_ns + SLACK_NS
        test.assertTrue(low <= offset <= high,
                        f"offset {offset} ns not within [{low}, {high}]: {timed.result}")
        if re.fullmatch(offset_line, timed.result.lines[4]):
            return outcome
    test.fail(f"{attempts} runs, none with a quick enough reply; the last: "
              f"{timed.result.lines[4]!r}")
