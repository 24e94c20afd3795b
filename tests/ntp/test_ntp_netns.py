# SPDX-License-Identifier: Apache-2.0
"""ntp-drift's name resolution and connect, inside network namespaces of the
test's own: only a loopback interface, private /etc/hosts and resolv.conf, so
no lookup and no datagram can leave the machine."""
import json
import os
import subprocess
import time
import unittest

import velk
from ntp_helpers import QUIET, SNTP_IO, Timed, assert_offset_report, assert_unhandled
from scripted_ntp_server import Scenario

HERE = os.path.dirname(os.path.abspath(__file__))
# The only name server is on the namespace's loopback, which is down unless a
# test brings it up: a name the hosts file lacks fails at once.
RESOLV = "nameserver 127.0.0.1\n"
# A name server that never answers: glibc would wait 5 s per try.
SILENT_RESOLV = "nameserver 127.0.0.53\n"
TIMEOUT = "Timeout while waiting for server reply"


def scripted(address, scenario, max_requests=1):
    """A scripted server on `address` for in_netns that answers
    `max_requests` requests at most."""
    return {"address": address, "scenario": scenario.to_json(),
            "max_requests": max_requests}


def chronyd(address):
    """chronyd on `address` for in_netns."""
    return {"address": address, "scenario": None}


def in_netns(server, hosts="127.0.0.1 localhost\n", loopback_up=False, peers=(),
             port=0, warning="1s", critical="2s", loopback_addresses=(), more=(),
             resolv=RESOLV, silent_dns=False, ke_server=None):
    """Runs ntp-drift against `server` with the arguments `more` in a fresh
    namespace, the `peers` on their port there; returns (Timed, the requests
    the scripted servers got). The Timed's seconds are the binary's own.
    silent_dns and ke_server: as in_netns.py takes them."""
    plan = {
        "binary": velk.BINARY,
        "args": ["ntp-drift", "--ntp-server", server, "--warning-threshold", warning,
                 "--critical-threshold", critical, *more],
        "env": QUIET,
        "hosts": hosts,
        "resolv": resolv,
        "silent_dns": silent_dns,
        "ke_server": ke_server,
        "loopback_up": loopback_up,
        "loopback_addresses": list(loopback_addresses),
        "peers": list(peers),
        "port": port,
    }
    start_ns = time.time_ns()
    proc = subprocess.run(["unshare", "-n", "-m", "/usr/bin/python3",
                           os.path.join(HERE, "in_netns.py"), json.dumps(plan)],
                          capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
    if proc.returncode != 0:
        raise RuntimeError(f"in_netns.py failed: {proc.stderr.decode()}")
    out = json.loads(proc.stdout)
    result = velk.Result(out["status"], out["stdout"], out["stderr"])
    return Timed(result, start_ns, time.time_ns(), out["seconds"]), out["requests"]


class Resolving(unittest.TestCase):
    def test_resolver_failure(self):
        timed, _ = in_netns("ntp.example.invalid")
        assert_unhandled(self, timed.result,
                         SNTP_IO + "Host not found (non-authoritative), try again later")

    def test_unknown_name_with_its_port(self):
        timed, _ = in_netns("ntp.example.invalid:10123")
        assert_unhandled(self, timed.result,
                         SNTP_IO + "Host not found (non-authoritative), try again later")

    def test_empty_server_text_is_no_host(self):
        # getaddrinfo would take an empty host for the loopback address; a
        # server listens there on port 123 to see that nothing arrives.
        timed, requests = in_netns("", loopback_up=True,
                                   peers=[scripted("127.0.0.1", Scenario())], port=123)
        assert_unhandled(self, timed.result, SNTP_IO + "Host not found (authoritative)")
        self.assertEqual(requests, [])

    def test_port_that_is_no_number(self):
        for server in ["ntp.example.invalid:ntp", "127.0.0.1:65536", "127.0.0.1:"]:
            with self.subTest(server):
                timed, _ = in_netns(server)
                assert_unhandled(self, timed.result, SNTP_IO + "invalid port value")

    def test_no_route(self):
        # The loopback interface is down: the connect itself fails.
        timed, _ = in_netns("127.0.0.1:10123")
        assert_unhandled(self, timed.result, SNTP_IO + "Network is unreachable")


class ResolverThatNeverAnswers(unittest.TestCase):
    def test_every_form_ends_by_the_query_deadline(self):
        # The lookup is part of the query's 3 s, and given up then.
        for more in ([], ["--samples", "4"], ["--every-address"],
                     ["--every-address", "--samples", "4", "--perfdata"]):
            with self.subTest(more=more):
                timed, _ = in_netns("ntp.unanswered.test", loopback_up=True,
                                    resolv=SILENT_RESOLV, silent_dns=True, more=more)
                assert_unhandled(self, timed.result, SNTP_IO + TIMEOUT)
                self.assertGreaterEqual(timed.seconds, 3.0)
                self.assertLess(timed.seconds, 3.5)


# A quarter second ahead, in the report as 250ms and a few µs.
QUARTER = Scenario(ahead_ns=250_999_000)
QUARTER_LINE = r"Clock offset: 250ms(\d+µs)?(\d+ns)?,"
OK_LINE = "OK: System time and NTP time differ by less than 1s"


class Ipv6(unittest.TestCase):
    """Servers on ::1, which the namespace has once its loopback is up."""

    def test_chronyd(self):
        for server in ["[::1]:{port}", "ntp6.test:{port}"]:
            with self.subTest(server):
                # chronyd serves the system clock: under a millisecond.
                assert_offset_report(
                    self, lambda: in_netns(server, hosts="::1 ntp6.test\n",
                                           loopback_up=True, peers=[chronyd("::1")]),
                    OK_LINE, 0, r"Clock offset: (0s|-?(\d{1,3}µs)?(\d{1,3}ns)?),")

    def test_literal_and_name_on_the_default_port(self):
        for server in ["::1", "[::1]", "0:0:0:0:0:0:0:1", "ntp6.test"]:
            with self.subTest(server):
                _, requests = assert_offset_report(
                    self, lambda: in_netns(server, hosts="::1 ntp6.test\n",
                                           loopback_up=True,
                                           peers=[scripted("::1", QUARTER)], port=123),
                    OK_LINE, 0, QUARTER_LINE, ahead_ns=QUARTER.ahead_ns)
                self.assertEqual([(r["to"], r["from"]) for r in requests], [("::1", "::1")])

    def test_ipv6_address_after_an_ipv4_one_that_cannot_connect(self):
        # No route to 192.0.2.1 in the namespace: its connect fails, nothing
        # is sent, and the IPv6 address is next.
        hosts = "192.0.2.1 ntp.test\n::1 ntp.test\n"
        _, requests = assert_offset_report(
            self, lambda: in_netns("ntp.test:{port}", hosts=hosts, loopback_up=True,
                                   peers=[scripted("::1", QUARTER)]),
            OK_LINE, 0, QUARTER_LINE, ahead_ns=QUARTER.ahead_ns)
        self.assertEqual([(r["to"], r["from"]) for r in requests], [("::1", "::1")])

    def test_name_with_both_families_uses_the_ipv4_one(self):
        # The resolver puts ::1 first whatever the hosts file's order; the
        # server there would make the run CRITICAL.
        ahead = Scenario(ahead_ns=5_000_000_000)
        for hosts in ["::1 ntp.test\n127.0.0.1 ntp.test\n",
                      "127.0.0.1 ntp.test\n::1 ntp.test\n"]:
            with self.subTest(hosts):
                _, requests = assert_offset_report(
                    self, lambda: in_netns("ntp.test:{port}", hosts=hosts, loopback_up=True,
                                           peers=[scripted("127.0.0.1", QUARTER),
                                                  scripted("::1", ahead)]),
                    OK_LINE, 0, QUARTER_LINE, ahead_ns=QUARTER.ahead_ns)
                self.assertEqual([(r["to"], r["from"]) for r in requests],
                                 [("127.0.0.1", "127.0.0.1")])

    def test_name_of_an_ipv6_address_only_without_a_server(self):
        # Connected to ::1, the request is refused by the closed port.
        timed, _ = in_netns("ntp6.test:10123", hosts="::1 ntp6.test\n", loopback_up=True)
        assert_unhandled(self, timed.result, SNTP_IO + "Connection refused")

    def test_connect_fails(self):
        # As for IPv4, the text of the failed connect: no route to the
        # documentation prefix, and no ::1 while the loopback is down.
        cases = [("2001:db8::1", True, "Network is unreachable"),
                 ("[2001:db8::1]", True, "Network is unreachable"),
                 ("[2001:db8::1]:10123", True, "Network is unreachable"),
                 ("ntp6.test", True, "Network is unreachable"),
                 ("::1", False, "Cannot assign requested address"),
                 ("[::1]:10123", False, "Cannot assign requested address")]
        for server, loopback_up, text in cases:
            with self.subTest(server, loopback_up=loopback_up):
                timed, _ = in_netns(server, hosts="2001:db8::1 ntp6.test\n",
                                    loopback_up=loopback_up)
                assert_unhandled(self, timed.result, SNTP_IO + text)


class ScopedIpv6(unittest.TestCase):
    """A link-local server, fe80::1 on the namespace's loopback, named with
    its zone: the interface's name, or its index (the loopback's is 1 in every
    namespace)."""

    def run_scoped(self, server):
        return in_netns(server, loopback_up=True, loopback_addresses=["fe80::1/64"],
                        peers=[scripted("fe80::1%lo", QUARTER)], port=123)

    def test_bare_and_in_brackets_on_the_default_port(self):
        for server in ["fe80::1%lo", "[fe80::1%lo]", "[fe80::1%lo]:123", "fe80::1%1",
                       "[fe80::1%1]", "fe80:0::1%lo"]:
            with self.subTest(server):
                _, requests = assert_offset_report(
                    self, lambda: self.run_scoped(server),
                    OK_LINE, 0, QUARTER_LINE, ahead_ns=QUARTER.ahead_ns)
                self.assertEqual([(r["to"], r["from"]) for r in requests],
                                 [("fe80::1%lo", "fe80::1")])

    def test_a_zone_that_names_no_interface(self):
        # Refused before anything is sent; the server would have answered.
        # A '|' of the name is no start of performance data in the report.
        for server, zone in [("fe80::1%velk0", "velk0"), ("[fe80::1%velk0]", "velk0"),
                             ("[fe80::1%velk0]:123", "velk0"), ("fe80::1%99", "99"),
                             ("fe80::1%4294967296", "4294967296"),
                             ("fe80::1%|x=1", "\u00a6x=1")]:
            with self.subTest(server):
                timed, requests = self.run_scoped(server)
                assert_unhandled(self, timed.result,
                                 f"{SNTP_IO}the zone '{zone}' of fe80::1%{zone} "
                                 "names no network interface")
                self.assertEqual(requests, [])


if __name__ == "__main__":
    unittest.main()
