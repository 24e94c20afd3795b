# SPDX-License-Identifier: Apache-2.0
"""Inputs that must not hold a run up: odd files as the RTC device or the log
file, and filter variables that would be costly to compile. Each case runs the
binary under a bound of BOUND seconds; it must end by itself with the expected
status and lines."""
import os
import re
import subprocess
import tempfile
import threading
import time
import unittest

import velk

BOUND = 10
MISSING = "/nonexistent/velk-test-rtc"
STAMP = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z ")
SOURCE_LINE = re.compile(r"(\.cc):\d+")


def normalized(text):
    """The lines of `text`, a record's time stamp written STAMP and a source
    line number N: the rest of each line is compared as it is."""
    return [SOURCE_LINE.sub(r"\1:N", STAMP.sub("STAMP ", line))
            for line in text.split("\n")[:-1]]


def unhandled(message, *before):
    """Standard output of a run that ends with an unhandled error."""
    return [*before, velk.UNHANDLED,
            "STAMP ERROR velk_check_time: " + message, message]


def filter_refused(message):
    return ["Error: LogFilterParseError(FilterParseError { message: \""
            + message + "\" })"]


def field_directives(pattern, count):
    """`count` span directives with one field pattern each, comma-separated
    (short names: 4,300 of them must fit in one environment string)."""
    return ",".join([f"[s{{f={pattern}}}]=trace"] * count)


def make_fifo(directory):
    os.mkfifo(os.path.join(directory, "fifo"))


class Case:
    """A run: arguments and environment ("{dir}" is the case's own directory),
    a set-up of that directory, and what the run must end with."""

    def __init__(self, name, argv, status, stdout=(), stderr=(), env=None,
                 setup=None, max_rss_kb=None):
        self.name = name
        self.argv = argv
        self.env = env or {}
        self.setup = setup
        self.status = status
        self.stdout = list(stdout)
        self.stderr = list(stderr)
        self.max_rss_kb = max_rss_kb


class Outcome:
    def __init__(self, status, stdout, stderr, max_rss_kb):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.max_rss_kb = max_rss_kb


def run_bounded(argv, env, cwd):
    """Runs the binary; returns its outcome with its peak resident set size,
    or None when it had not ended after BOUND seconds (it is then killed)."""
    proc = subprocess.Popen([velk.BINARY, *argv], env=env, cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    output = {}

    def drain(name, stream):
        output[name] = stream.read()

    readers = [threading.Thread(target=drain, args=(n, s))
               for n, s in (("stdout", proc.stdout), ("stderr", proc.stderr))]
    for r in readers:
        r.start()
    deadline = time.monotonic() + BOUND
    ended = None
    while ended is None:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid == proc.pid:
            ended = (os.waitstatus_to_exitcode(status), usage.ru_maxrss)
        elif time.monotonic() > deadline:
            proc.kill()
            os.wait4(proc.pid, 0)
            break
        else:
            time.sleep(0.02)
    proc.returncode = ended[0] if ended else -9
    for r in readers:
        r.join()
    proc.stdout.close()
    proc.stderr.close()
    if ended is None:
        return None
    return Outcome(ended[0], output["stdout"].decode("utf-8", "replace"),
                   output["stderr"].decode("utf-8", "replace"), ended[1])


ENOTTY = "ENOTTY: Inappropriate ioctl for device"
BUDGET = ("value for field 'f' takes the field patterns of the filter "
          "over 20000 regex states")

CASES = [
    Case("read-rtc on a FIFO",
         ["read-rtc", "--rtc-device", "{dir}/fifo"], 3, setup=make_fifo,
         stdout=unhandled("error reading time from RTC: " + ENOTTY)),
    Case("set-rtc on a FIFO",
         ["set-rtc", "--rtc-device", "{dir}/fifo",
          "--date-time", "2024-01-01 00:00:00 +00:00:00"], 3, setup=make_fifo,
         stdout=unhandled("error setting RTC to time: " + ENOTTY,
                          "Setting RTC to time: 2024-01-01 0:00:00.0 +00:00:00")),
    Case("find-rtc-jumps on a FIFO",
         ["find-rtc-jumps", "--rtc-device", "{dir}/fifo",
          "--start-time", "2024-01-01 00:00:00 +00:00:00",
          "--check-interval-duration", "8s", "--resolution-no-jump", "4s",
          "--resolution-jump", "1s"], 3, setup=make_fifo,
         stdout=unhandled("error setting RTC to time: " + ENOTTY)),
    Case("a FIFO as the log file",
         ["read-rtc", "--rtc-device", MISSING], 101, setup=make_fifo,
         env={"VELK_CHECK_TIME_LOG_DIR": "{dir}",
              "VELK_CHECK_TIME_LOG_FILE": "fifo"},
         stderr=["thread 'main' panicked at 'initializing rolling file "
                 "appender failed: failed to create log file: No such device "
                 "or address (os error 6)': "
                 "src/bin/velk_check_time/log/setup.cc:N"]),
    Case("200 patterns of (a{999}){90}",
         ["read-rtc", "--rtc-device", MISSING], 1, max_rss_kb=50_000,
         env={"VELK_CHECK_TIME_STDOUT_LOG": field_directives("(a{999}){90}", 200)},
         stderr=filter_refused("invalid filter directive "
                               "'[s{f=(a{999}){90}}]=trace': "
                               + BUDGET)),
    Case("4,300 patterns of (a{100}){99}",
         ["read-rtc", "--rtc-device", MISSING], 1, max_rss_kb=50_000,
         env={"VELK_CHECK_TIME_LOG": field_directives("(a{100}){99}", 4300)},
         stderr=filter_refused("invalid filter directive "
                               "'[s{f=(a{100}){99}}]=trace': "
                               + BUDGET)),
]


class HangTest(unittest.TestCase):
    def test_every_case_ends_by_itself(self):
        for case in CASES:
            with self.subTest(case.name), \
                    tempfile.TemporaryDirectory(prefix="velk-hangs.") as d:
                if case.setup:
                    case.setup(d)
                env = velk.clean_env(
                    NO_COLOR="1",
                    **{k: v.replace("{dir}", d) for k, v in case.env.items()})
                argv = [a.replace("{dir}", d) for a in case.argv]
                outcome = run_bounded(argv, env, d)
                self.assertIsNotNone(
                    outcome, f"still running after {BOUND} s, killed")
                self.assertEqual(
                    (outcome.status, normalized(outcome.stdout),
                     normalized(outcome.stderr)),
                    (case.status, case.stdout, case.stderr))
                if case.max_rss_kb is not None:
                    self.assertLess(outcome.max_rss_kb, case.max_rss_kb)


if __name__ == "__main__":
    unittest.main()
