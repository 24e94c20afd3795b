# SPDX-License-Identifier: Apache-2.0
"""daemon-status against real chronyd: clients with a command port of their
own following loopback servers (local stratum 8) and a dead address, each
value of the report compared with what chronyc -c prints for the same
daemon."""
import contextlib
import os
import re
import socket
import subprocess
import time
import unittest

import velk
from chrony_client import ChronyClient
from chrony_server import Chronyd, free_udp_port
from report_text import date_time_ns, duration_ns

FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
THRESHOLDS = ("--warning-threshold", "100ms", "--critical-threshold", "1s")
USABLE = {"*", "+", "-"}
STATE_WORDS = {"*": "selected", "?": "not selectable", "x": "falseticker",
               "~": "too variable", "+": "combined", "-": "not combined"}
SOURCE_LINE = re.compile(r"(\S+) \((\S+)\): ([a-z ]+), stratum (\d+), reach (\d+), "
                         r"last sample (\S+) ± (\S+)")


def check(client, *args, binary_prefix=(), address=None):
    argv = ["daemon-status", "--chrony-address", address or client.address, *args]
    if binary_prefix:
        proc = subprocess.run([*binary_prefix, velk.BINARY, *argv],
                              env=velk.clean_env(NO_COLOR="1"), capture_output=True,
                              text=True, timeout=30)
        return velk.Result(proc.returncode, proc.stdout, proc.stderr)
    return velk.run(*argv)


def seconds_ns(text):
    """chronyc's "%.9f" seconds in nanoseconds, exactly."""
    sign = -1 if text.startswith("-") else 1
    whole, fraction = text.lstrip("-").split(".")
    return sign * (int(whole) * 10**9 + int(fraction.ljust(9, "0")))


class ChronydStatus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # What _start enters is left by the class cleanups, in reverse, even
        # when a later step fails.
        cls._start()

    @classmethod
    def _start(cls):
        enter = cls.enterClassContext
        two = enter(Chronyd(address="127.0.0.2", stratum=8))
        three = enter(Chronyd(address="127.0.0.3", stratum=8))
        # Its clock 5 s ahead of the others': libfaketime for chronyd alone.
        ahead = enter(Chronyd(address="127.0.0.5", stratum=8,
                              env={**os.environ, "LD_PRELOAD": FAKETIME,
                                   "FAKETIME": "+5s"}))
        dead = ("127.0.0.4", free_udp_port("127.0.0.4"))
        good = [(two.address, two.port), (three.address, three.port)]
        cls.three = enter(ChronyClient(good + [dead]))
        cls.dead_only = enter(ChronyClient([dead]))
        cls.local_only = enter(ChronyClient([dead], ["local stratum 10"],
                                            command_on_ipv6=True))
        cls.follows_ahead = enter(ChronyClient([(ahead.address, ahead.port)]))
        cls.with_falseticker = enter(ChronyClient(good + [(ahead.address, ahead.port)]))
        cls.wait_sources(cls.three, {"127.0.0.2", "127.0.0.3"}, {"127.0.0.4": "?"})
        cls.dead_only.wait_for({"127.0.0.4": "?"})
        cls.local_only.wait_for({"127.0.0.4": "?"})
        cls.follows_ahead.wait_for({"127.0.0.5": "*"})
        cls.wait_sources(cls.with_falseticker, {"127.0.0.2", "127.0.0.3"},
                         {"127.0.0.5": "x"})

    @classmethod
    def wait_sources(cls, client, usable, others, timeout=40):
        """Until one of `usable` is selected and the rest combined or not, and
        the `others` have their states."""
        end = time.monotonic() + timeout
        seen = None
        while time.monotonic() < end:
            seen = {row[2]: row[1] for row in client.chronyc("sources")}
            states = [seen.get(name) for name in usable]
            if (states.count("*") == 1 and all(s in USABLE for s in states)
                    and all(seen.get(n) == s for n, s in others.items())):
                return
            time.sleep(0.2)
        raise RuntimeError(f"sources stayed {seen}")

    def selected(self, client):
        return [row[2] for row in client.chronyc("sources") if row[1] == "*"][0]

    def assert_matches_chronyc(self, client, result):
        """Every value of the report is chronyc's, read just before and just
        after the run; the root dispersion, which grows between updates, lies
        between the two. A run across an update is taken again."""
        for _ in range(5):
            before = client.chronyc("tracking")[0]
            sources = client.chronyc("sources")
            if result is None:
                result = check(client, *THRESHOLDS)
            after = client.chronyc("tracking")[0]
            if before[3] == after[3] and client.chronyc("sources") == sources:
                break
            result = None
        else:
            self.fail("chronyd updated at every try")
        lines = result.lines
        detail = {line.split(":", 1)[0].strip(): line.split(": ", 1)[1]
                  for line in lines[2:8]}
        synchronised = before[13] != "Not synchronised"
        if synchronised:
            self.assertEqual(detail["Reference"], f"{before[1]} ({before[1]})")
        self.assertEqual(detail["Stratum"], before[2])
        self.assert_between(detail["Offset"], before[4], after[4])
        distance = re.fullmatch(r"(\S+) \(delay (\S+), dispersion (\S+)\)",
                                detail["Root distance"])
        self.assertEqual(duration_ns(distance.group(2)), seconds_ns(before[10]))
        self.assert_between(distance.group(3), before[11], after[11])
        if detail["Last update"] == "never":
            self.assertEqual(seconds_ns(before[3]), 0)
        else:
            updated = detail["Last update"].rsplit(", ", 1)[0]
            self.assertEqual(date_time_ns(updated), seconds_ns(before[3]))
        self.assertEqual(detail["Leap status"], before[13])
        usable = sum(1 for row in sources if row[1] in USABLE and row[5] != "0")
        self.assertEqual(lines[9], f"Sources      : {usable} of {len(sources)} usable")
        shown = [SOURCE_LINE.fullmatch(line) for line in lines[10:-1]]
        self.assertEqual(len(shown), len(sources), result)
        for row, line in zip(sources, shown):
            self.assertIsNotNone(line, result)
            self.assertEqual(line.groups()[:5],
                             (row[2], row[2], STATE_WORDS[row[1]], row[3], row[5]))
            self.assertEqual(duration_ns(line.group(6)), seconds_ns(row[7]))
            self.assertEqual(duration_ns(line.group(7)), seconds_ns(row[9]))
        self.assertEqual(lines[-1], "")
        return result

    def assert_between(self, shown, before, after):
        low, high = sorted((seconds_ns(before), seconds_ns(after)))
        self.assertTrue(low <= duration_ns(shown) <= high, (shown, before, after))

    def test_two_of_three_usable(self):
        selected = self.selected(self.three)
        result = check(self.three, *THRESHOLDS, "--perfdata")
        line, perfdata = result.lines[0].split("|")
        self.assertEqual((result.status, line),
                         (0, "OK: chronyd: system clock offset less than 100ms, "
                             f"2 of 3 sources usable, following {selected}"), result)
        fields = perfdata.split(" ")
        self.assertEqual([f.split("=")[0] for f in fields],
                         ["offset", "sources", "stratum", "root_distance", "age"])
        self.assertIn("sources=2;1:;1:;0;3", fields)
        self.assertIn("stratum=9", fields)
        self.assert_matches_chronyc(self.three, None)

    def test_too_few_usable_sources(self):
        for option, status, word in (("--sources-warning", 1, "WARNING"),
                                     ("--sources-critical", 2, "CRITICAL")):
            with self.subTest(option):
                selected = self.selected(self.three)
                result = check(self.three, *THRESHOLDS, option, "3")
                self.assertEqual(
                    (result.status, result.lines[0]),
                    (status, f"{word}: chronyd: 2 of 3 sources usable, fewer than 3, "
                             f"following {selected}"), result)

    def test_only_source_dead(self):
        result = self.assert_matches_chronyc(self.dead_only, None)
        self.assertEqual((result.status, result.lines[:2]),
                         (2, ["CRITICAL: chronyd: not synchronised", ""]), result)
        self.assertEqual(result.lines[2], "Reference    : none")
        self.assertEqual(result.lines[6], "Last update  : never")

    def test_only_its_local_clock_over_ipv6(self):
        result = check(self.local_only, *THRESHOLDS,
                       address=f"[::1]:{self.local_only.cmdport}")
        self.assertEqual((result.status, result.lines[:4]), (2, [
            "CRITICAL: chronyd: follows only its own local clock", "",
            "Reference    : local clock", "Stratum      : 10"]), result)
        self.assertEqual(self.local_only.chronyc("tracking")[0][:3], ["7F7F0101", "", "10"])

    def test_following_a_server_5s_ahead(self):
        result = check(self.follows_ahead, "--warning-threshold", "1s",
                       "--critical-threshold", "2s")
        self.assertEqual((result.status, result.lines[0]),
                         (2, "CRITICAL: chronyd: system clock offset more than 2s, "
                             "following 127.0.0.5"), result)
        self.assert_matches_chronyc(self.follows_ahead, None)

    def test_falseticker_is_shown_and_not_counted(self):
        selected = self.selected(self.with_falseticker)
        result = self.assert_matches_chronyc(self.with_falseticker, None)
        self.assertEqual((result.status, result.lines[0]),
                         (0, "OK: chronyd: system clock offset less than 100ms, "
                             f"2 of 3 sources usable, following {selected}"), result)
        self.assertIn("127.0.0.5 (127.0.0.5): falseticker",
                      [line.split(", stratum")[0] for line in result.lines])

    def test_as_nobody(self):
        selected = self.selected(self.three)
        result = check(self.three, *THRESHOLDS, binary_prefix=(
            "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"))
        self.assertEqual((result.status, result.lines[0]),
                         (0, "OK: chronyd: system clock offset less than 100ms, "
                             f"2 of 3 sources usable, following {selected}"), result)


class NoChronyd(unittest.TestCase):
    def test_nothing_at_the_address(self):
        port = free_udp_port()
        start = time.monotonic()
        result = velk.run("daemon-status", "--daemon", "chronyd", "--chrony-address",
                          f"127.0.0.1:{port}", *THRESHOLDS)
        elapsed = time.monotonic() - start
        velk.assert_unhandled(
            self, result, "error asking the time daemon: chronyd at "
            f"127.0.0.1:{port}: Connection refused (os error 111)")
        self.assertLess(elapsed, 3.5)

    def test_a_port_that_never_answers(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as silent:
            silent.bind(("127.0.0.1", 0))
            port = silent.getsockname()[1]
            start = time.monotonic()
            result = velk.run("daemon-status", "--daemon", "chronyd",
                              "--chrony-address", f"127.0.0.1:{port}", *THRESHOLDS)
            elapsed = time.monotonic() - start
            # chronyc's retries: the request and two resends, all alike.
            requests = []
            silent.setblocking(False)
            with contextlib.suppress(BlockingIOError):
                while True:
                    requests.append(silent.recv(2000))
        velk.assert_unhandled(
            self, result, "error asking the time daemon: chronyd at "
            f"127.0.0.1:{port}: no reply within 3000 ms")
        self.assertGreaterEqual(elapsed, 3.0)
        self.assertLess(elapsed, 3.5)
        self.assertEqual(len(requests), 2)
        self.assertEqual([len(r) for r in requests], [104, 104])
        self.assertEqual([r[6:8] for r in requests], [b"\0\0", b"\0\1"])
        self.assertEqual(requests[0][8:12], requests[1][8:12])

    def test_a_host_name_is_refused(self):
        result = velk.run("daemon-status", "--daemon", "chronyd", "--chrony-address",
                          "localhost:323", *THRESHOLDS)
        velk.assert_unhandled(
            self, result, "error asking the time daemon: chronyd at localhost:323: "
            "not a numeric address and port")


if __name__ == "__main__":
    unittest.main()
