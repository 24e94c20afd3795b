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


def in_netns(server, hosts="127.0.0.1 localhost\n", loopback_up=False, scenario=None,
             port=0, warning="1s", critical="2s"):
    """Runs ntp-drift against `server` in a fresh namespace, the scripted
    server (if any) on 127.0.0.1:port there; returns (Timed, requests)."""
    plan = {
        "binary": velk.BINARY,
        "args": ["ntp-drift", "--ntp-server", server, "--warning-threshold", warning,
                 "--critical-threshold", critical],
        "env": QUIET,
        "hosts": hosts,
        "resolv": RESOLV,
        "loopback_up": loopback_up,
        "scenario": scenario.to_json() if scenario else None,
        "port": port,
    }
    start_ns = time.time_ns()
    started = time.monotonic()
    proc = subprocess.run(["unshare", "-n", "-m", "/usr/bin/python3",
                           os.path.join(HERE, "in_netns.py"), json.dumps(plan)],
                          capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
    if proc.returncode != 0:
        raise RuntimeError(f"in_netns.py failed: {proc.stderr.decode()}")
    out = json.loads(proc.stdout)
    result = velk.Result(out["status"], out["stdout"], out["stderr"])
    return (Timed(result, start_ns, time.time_ns(), time.monotonic() - started),
            out["requests"])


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
        timed, requests = in_netns("", loopback_up=True, scenario=Scenario(), port=123)
        assert_unhandled(self, timed.result, SNTP_IO + "Host not found (authoritative)")
        self.assertEqual(requests, [])

    def test_port_that_is_no_number(self):
        for server in ["ntp.example.invalid:ntp", "127.0.0.1:65536", "127.0.0.1:"]:
            with self.subTest(server):
                timed, _ = in_netns(server)
                assert_unhandled(self, timed.result, SNTP_IO + "invalid port value")

    def test_name_of_an_ipv6_address_only(self):
        timed, _ = in_netns("ntp6.test:10123", hosts="::1 ntp6.test\n", loopback_up=True)
        assert_unhandled(self, timed.result, SNTP_IO + "Address family not supported by protocol")

    def test_ipv6_addresses_cannot_be_reached(self):
        for server in ["2001:db8::1", "[2001:db8::1]", "[::1]:10123", "::1"]:
            with self.subTest(server):
                timed, _ = in_netns(server)
                assert_unhandled(self, timed.result,
                                 SNTP_IO + "Address family not supported by protocol")

    def test_name_with_both_families_uses_the_ipv4_one(self):
        hosts = "::1 ntp.test\n127.0.0.1 ntp.test\n"
        scenario = Scenario(ahead_ns=250_999_000)
        _, requests = assert_offset_report(
            self, lambda: in_netns("ntp.test:{port}", hosts=hosts, loopback_up=True,
                                   scenario=scenario),
            "OK: System time and NTP time differ by less than 1s", 0,
            r"Clock offset: 250ms(\d+µs)?(\d+ns)?,", ahead_ns=scenario.ahead_ns)
        self.assertEqual(len(requests), 1)

    def test_no_route(self):
        # The loopback interface is down: the connect itself fails.
        timed, _ = in_netns("127.0.0.1:10123")
        assert_unhandled(self, timed.result, SNTP_IO + "Network is unreachable")


if __name__ == "__main__":
    unittest.main()
