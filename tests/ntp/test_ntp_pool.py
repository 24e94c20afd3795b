# SPDX-License-Identifier: Apache-2.0
"""ntp-drift --every-address and --samples against names with several
addresses: chronyd on 127.0.0.1, .2, .3 and ::1, the scripted server for what
chronyd will not do, and addresses where nothing listens, each run in a
network namespace of the test's own with a private hosts file."""
import collections
import re
import unittest

from ntp_helpers import SNTP_IO, SNTP_PROTOCOL, SLACK_NS, assert_report, assert_unhandled
from report_text import duration_ns
from scripted_ntp_server import NANOS_PER_SECOND, Scenario
from test_ntp_netns import chronyd, in_netns, scripted

OK_LINE = "OK: System time and NTP time differ by less than 1s"
TIMEOUT = "Timeout while waiting for server reply"
REFUSED = "Connection refused"
RATE = ("Kiss-o'-Death packet received: Rate exceeded.  The server has temporarily "
        "denied access because the client exceeded the rate threshold")
UNSYNCHRONIZED = "Server reply indicates that the server clock is not synchronized"
NEGATIVE_DELAY = ("Server reply has a negative round-trip delay: the server cannot "
                  "answer before it was asked")
TOO_DISTANT = "Server reply indicates a root distance of 7s501ms953µs125ns, more than 5s"

# What a line of an address with a sample must say: its offset between
# `low_ns` and `high_ns` (None: the bounds of a server that serves the
# system clock), its stratum, and how many of its samples were valid ("" when
# one was asked).
Sample = collections.namedtuple("Sample", "stratum samples low_ns high_ns",
                                defaults=("", None, None))
CHRONYD = Sample(10)

ADDRESS_LINE = re.compile(r"(\S+): offset (\S+), delay (\S+), stratum (\d+)"
                          r"(?:, (\d+ of \d+) samples)?(, shown above)?")


def hosts(name, *addresses):
    return "".join(f"{address} {name}\n" for address in addresses)


def pool_run(peers, addresses, more, name="pool.test"):
    """ntp-drift against `name`, which the hosts file gives `addresses`, with
    the peers on them on the NTP port (the namespace's own)."""
    return in_netns(name, hosts=hosts(name, *addresses), loopback_up=True, peers=peers,
                    port=123, more=more)


def assert_pool_report(test, timed, status_line, status, addresses, perfdata=None):
    """The whole report of a query of several addresses: the lines of
    assert_report, then "n of m addresses answered:", a line per address of
    `addresses` ((address as printed, Sample or the reason's text), in the
    query's order; all on port 123) and an empty line.

    The offsets and delays are read by their form and bounded: an offset by
    its Sample, a delay by the run's length. Exactly one address is shown,
    with the report's clock offset to the letter, and it is the median of the
    addresses' samples as printed: by offset, and of two middle ones the one
    with the smaller delay. Returns the lines per address."""
    lines = timed.result.lines
    answered = sum(not isinstance(e, str) for _, e in addresses)
    if perfdata is not None:
        perfdata = (*perfdata, (answered, len(addresses)))
    assert_report(test, timed, status_line, status, perfdata, more_lines=len(addresses) + 2)
    test.assertEqual(lines[7], f"{answered} of {len(addresses)} addresses answered:")
    test.assertEqual(lines[-1], "")
    clock_offset = re.fullmatch(r"Clock offset: (\S+),", lines[4]).group(1)
    half_run = (timed.end_ns - timed.start_ns) // 2 + SLACK_NS
    candidates = []  # (offset ns, delay ns, line number, shown)
    for i, (line, (address, expected)) in enumerate(zip(lines[8:-1], addresses)):
        if isinstance(expected, str):
            test.assertEqual(line, f"{address}:123: {expected}", lines)
            continue
        m = ADDRESS_LINE.fullmatch(line)
        test.assertIsNotNone(m, line)
        shown_address, offset, delay, stratum, samples, shown = m.groups()
        test.assertEqual(shown_address, f"{address}:123", line)
        test.assertEqual((int(stratum), samples or ""), (expected.stratum, expected.samples), line)
        low, high = (-half_run, half_run) if expected.low_ns is None else \
            (expected.low_ns, expected.high_ns)
        offset_ns, delay_ns = duration_ns(offset), duration_ns(delay)
        test.assertTrue(low <= offset_ns <= high, f"{line}: not within [{low}, {high}] ns")
        test.assertTrue(-SLACK_NS <= delay_ns <= timed.end_ns - timed.start_ns, line)
        if shown:
            test.assertEqual(offset, clock_offset, lines)
        candidates.append((offset_ns, delay_ns, i, bool(shown)))
    test.assertEqual(sum(c[3] for c in candidates), 1, lines)
    by_offset = sorted(candidates, key=lambda c: c[0])
    n = len(by_offset)
    if n % 2:
        median = by_offset[n // 2]
    else:
        lower, upper = by_offset[n // 2 - 1], by_offset[n // 2]
        median = upper if upper[1] < lower[1] else lower
    test.assertTrue(median[3], f"the median is line {median[2]}: {lines}")
    return lines[8:-1]


def printed(address):
    return f"[{address}]" if ":" in address else address


class EveryAddress(unittest.TestCase):
    def test_chronyd_on_four_addresses(self):
        # IPv4 first, then IPv6, each in the resolver's order, whatever the
        # order of the hosts file.
        addresses = ["127.0.0.1", "127.0.0.2", "127.0.0.3", "::1"]
        for more, samples, perfdata in (
                (["--every-address"], "", None),
                (["--every-address", "--samples", "4", "--perfdata"], "4 of 4",
                 ("1", "2", 10))):
            with self.subTest(more=more):
                timed, _ = pool_run([chronyd(a) for a in addresses],
                                    ["::1", *addresses[:3]], more)
                assert_pool_report(self, timed, OK_LINE, 0,
                                   [(printed(a), CHRONYD._replace(samples=samples))
                                    for a in addresses], perfdata)


# A scripted server a quarter second ahead and one 3 s behind, as the client
# measures them: less half the reply's way back.
QUARTER_NS = 250_999_000
BEHIND_NS = -3 * NANOS_PER_SECOND
# A server 3 s behind whose root dispersion says it lost its own sources.
LOST_UPSTREAM_BEHIND = Scenario(ahead_ns=BEHIND_NS, root_dispersion=int(7.5 * 65536))


def scripted_sample(ahead_ns, samples=""):
    """The Sample of a scripted server `ahead_ns` ahead at stratum 2; the
    reply's way back is bounded by a second, far above any real run."""
    return Sample(2, samples, ahead_ns - NANOS_PER_SECOND, ahead_ns + SLACK_NS)


class WhatEachAddressGives(unittest.TestCase):
    def test_rated_reports(self):
        # (name, peers, the hosts file's addresses for the name, arguments,
        # status line, status, the lines per address, the longest the run
        # may take in seconds: a loose bound, the figures come from
        # bench/pool)
        cases = [
            ("refused first address, one live", [chronyd("127.0.0.2")],
             ["127.0.0.1", "127.0.0.2"], ["--every-address"], OK_LINE, 0,
             [("127.0.0.1", REFUSED), ("127.0.0.2", CHRONYD)], 1.0),
            ("silent address", [scripted("127.0.0.1", Scenario(silent=True)),
                                chronyd("127.0.0.2")],
             ["127.0.0.1", "127.0.0.2"], ["--every-address"], OK_LINE, 0,
             [("127.0.0.1", TIMEOUT), ("127.0.0.2", CHRONYD)], 3.5),
            ("a falseticker 10 s ahead among three good servers",
             [chronyd("127.0.0.1"), chronyd("127.0.0.2"), chronyd("127.0.0.3"),
              scripted("127.0.0.4", Scenario(ahead_ns=10 * NANOS_PER_SECOND), 2)],
             ["127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"],
             ["--every-address", "--samples", "2"], OK_LINE, 0,
             [("127.0.0.1", CHRONYD._replace(samples="2 of 2")),
              ("127.0.0.2", CHRONYD._replace(samples="2 of 2")),
              ("127.0.0.3", CHRONYD._replace(samples="2 of 2")),
              ("127.0.0.4", scripted_sample(10 * NANOS_PER_SECOND, "2 of 2"))], 1.0),
            ("a lossy server that drops its first request",
             [scripted("127.0.0.1", Scenario(ahead_ns=QUARTER_NS, drop_first=1), 3)],
             ["127.0.0.1"], ["--samples", "3"], OK_LINE, 0,
             [("127.0.0.1", scripted_sample(QUARTER_NS, "2 of 3"))], 2.0),
            # Each reply is the sample of the request it answers: the one
            # to the first request comes after the second went out.
            ("a server that answers after 1.2 s",
             [scripted("127.0.0.1", Scenario(ahead_ns=QUARTER_NS, delay=1.2), 4)],
             ["127.0.0.1"], ["--samples", "4"], OK_LINE, 0,
             [("127.0.0.1", scripted_sample(QUARTER_NS, "2 of 4"))], 3.5),
            ("every address of a server that answers after 1.2 s",
             [scripted("127.0.0.1", Scenario(ahead_ns=QUARTER_NS, delay=1.2), 4)],
             ["127.0.0.1"], ["--every-address", "--samples", "4"], OK_LINE, 0,
             [("127.0.0.1", scripted_sample(QUARTER_NS, "2 of 4"))], 3.5),
            # The loss timer, set for the first request, fires while the
            # next one waits 400 ms more: it waits again for the rest.
            ("a server that answers after 600 ms",
             [scripted("127.0.0.1", Scenario(ahead_ns=QUARTER_NS, delay=0.6), 8)],
             ["127.0.0.1"], ["--samples", "4"], OK_LINE, 0,
             [("127.0.0.1", scripted_sample(QUARTER_NS, "4 of 4"))], 3.0),
            ("a path that duplicates every datagram",
             [scripted("127.0.0.1", Scenario(ahead_ns=QUARTER_NS, duplicate=True), 8)],
             ["127.0.0.1"], ["--samples", "4"], OK_LINE, 0,
             [("127.0.0.1", scripted_sample(QUARTER_NS, "4 of 4"))], 1.0),
            # A falseticker that claims to have held the request 1 s longer
            # than the round trip: refused, not the least delay.
            ("a falseticker with a delay of -1 s beside a good server",
             [chronyd("127.0.0.1"),
              scripted("127.0.0.2", Scenario(hold_ns=NANOS_PER_SECOND))],
             ["127.0.0.1", "127.0.0.2"], ["--every-address"], OK_LINE, 0,
             [("127.0.0.1", CHRONYD), ("127.0.0.2", NEGATIVE_DELAY)], 1.0),
            ("a kiss-o'-death from one address",
             [chronyd("127.0.0.1"),
              scripted("127.0.0.2", Scenario(stratum=0, reference_id=b"RATE"), 3),
              chronyd("127.0.0.3")],
             ["127.0.0.1", "127.0.0.2", "127.0.0.3"], ["--every-address", "--samples", "3"],
             OK_LINE, 0,
             [("127.0.0.1", CHRONYD._replace(samples="3 of 3")), ("127.0.0.2", RATE),
              ("127.0.0.3", CHRONYD._replace(samples="3 of 3"))], 1.0),
            ("a dual-stack name whose IPv4 server is dead", [chronyd("::1")],
             ["::1", "127.0.0.1"], ["--every-address"], OK_LINE, 0,
             [("127.0.0.1", REFUSED), ("[::1]", CHRONYD)], 1.0),
            ("two servers that lost their upstream do not vote",
             [chronyd("127.0.0.1"), chronyd("127.0.0.2"),
              scripted("127.0.0.3", Scenario(ahead_ns=BEHIND_NS)),
              scripted("127.0.0.4", LOST_UPSTREAM_BEHIND),
              scripted("127.0.0.5", LOST_UPSTREAM_BEHIND)],
             ["127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"],
             ["--every-address", "--max-root-distance", "5s"], OK_LINE, 0,
             [("127.0.0.1", CHRONYD), ("127.0.0.2", CHRONYD),
              ("127.0.0.3", scripted_sample(BEHIND_NS)),
              ("127.0.0.4", TOO_DISTANT), ("127.0.0.5", TOO_DISTANT)], 1.0),
            ("the median 3 s behind",
             [scripted("127.0.0.1", Scenario(ahead_ns=BEHIND_NS)), chronyd("127.0.0.2"),
              scripted("127.0.0.3", Scenario(ahead_ns=BEHIND_NS))],
             ["127.0.0.1", "127.0.0.2", "127.0.0.3"], ["--every-address"],
             "CRITICAL: System time and NTP time differ by more than 2s", 2,
             [("127.0.0.1", scripted_sample(BEHIND_NS)), ("127.0.0.2", CHRONYD),
              ("127.0.0.3", scripted_sample(BEHIND_NS))], 1.0),
        ]
        for name, peers, addresses, more, status_line, status, lines, seconds in cases:
            with self.subTest(name):
                timed, requests = pool_run(peers, addresses, more)
                assert_pool_report(self, timed, status_line, status, lines)
                self.assertLess(timed.seconds, seconds, timed.result)
                # A kiss-o'-death or a refused reply ends the address's
                # sampling; a lost request costs one sample.
                by_address = collections.Counter(r["to"] for r in requests)
                if name.startswith("a kiss"):
                    self.assertEqual(by_address["127.0.0.2"], 1)
                if name.startswith("a server that answers after") or \
                        name.startswith("every address of") or name.startswith("a path"):
                    self.assertEqual(by_address["127.0.0.1"], 4 if "600" in name or
                                     name.startswith("a path") else 3)
                if name.startswith("a lossy"):
                    self.assertEqual(by_address["127.0.0.1"], 3)
                    self.assertGreaterEqual(timed.seconds, 1.0)
                if name == "silent address":
                    self.assertGreaterEqual(timed.seconds, 3.0)

    def test_no_sample_from_any_address(self):
        # (name, peers, addresses, arguments, message, requests to a
        # scripted server)
        cases = [
            ("every address dead",
             [scripted("127.0.0.2", Scenario(silent=True), 2),
              scripted("127.0.0.3", Scenario(stratum=16), 2),
              scripted("::1", Scenario(stratum=0, reference_id=b"RATE"), 2)],
             ["127.0.0.1", "127.0.0.2", "127.0.0.3", "::1"],
             ["--every-address", "--samples", "2"],
             "error on SNTP request: none of 4 addresses answered: "
             f"127.0.0.1:123: Input/output error: {REFUSED}; "
             f"127.0.0.2:123: Input/output error: {TIMEOUT}; "
             f"127.0.0.3:123: Protocol error: {UNSYNCHRONIZED}; "
             f"[::1]:123: Protocol error: {RATE}",
             {"127.0.0.2": 2, "127.0.0.3": 1, "::1": 1}),
            # One address: today's error, word for word.
            ("a single address, every request lost",
             [scripted("127.0.0.1", Scenario(silent=True), 8)], ["127.0.0.1"],
             ["--samples", "3"], SNTP_IO + TIMEOUT, {"127.0.0.1": 3}),
            ("a single address refused", [], ["127.0.0.1"], ["--every-address"],
             SNTP_IO + REFUSED, {}),
            ("a single address refusing its reply",
             [scripted("127.0.0.1", Scenario(stratum=16), 8)], ["127.0.0.1"],
             ["--every-address", "--samples", "8"], SNTP_PROTOCOL + UNSYNCHRONIZED,
             {"127.0.0.1": 1}),
            # Without --every-address the first address that takes the
            # connect is the only one asked, as without either option.
            ("--samples alone", [chronyd("127.0.0.2")], ["127.0.0.1", "127.0.0.2"],
             ["--samples", "2"], SNTP_IO + REFUSED, {}),
        ]
        for name, peers, addresses, more, message, asked in cases:
            with self.subTest(name):
                timed, requests = pool_run(peers, addresses, more + ["--perfdata"])
                assert_unhandled(self, timed.result, message)
                self.assertEqual(collections.Counter(r["to"] for r in requests), asked)
                # The query ends 3 s after it began at the latest.
                self.assertLess(timed.seconds, 3.5, timed.result)
