# SPDX-License-Identifier: Apache-2.0
"""ntp-drift against the scripted server: every reply a real server won't send."""
import calendar
import time
import unittest

import velk
from chrony_server import free_udp_port
from ntp_helpers import (PERFDATA, SLACK_NS, SNTP_IO, SNTP_PROTOCOL, assert_offset_report,
                         assert_report, assert_unhandled, ntp_drift)
from report_text import date_time_ns, perfdata_seconds_ns
from scripted_ntp_server import NANOS_PER_SECOND, Scenario, ScriptedServer, unix_ns_of_ntp_units

MS = 1_000_000
# A server a quarter second ahead, as the client measures it: half the
# reply's way back (well under 2 ms on loopback) comes off, so the offset
# prints as 250ms and some µs.
QUARTER_AHEAD = 250_999_000
QUARTER_LINE = r"Clock offset: 250ms(\d+µs)?(\d+ns)?,"
OK_LINE = "OK: System time and NTP time differ by less than 1s"


def way_back_ns(timed, server, held):
    """At most how long the reply to the first request took to reach the
    program: it went out `held` seconds after the request came in, and the
    run ended after it arrived (one clock, the host's)."""
    replied_ns = server.requests[0].received_ns + int(held * NANOS_PER_SECOND)
    return timed.end_ns - replied_ns + SLACK_NS


def serve_and_run(scenario, **thresholds):
    """Runs ntp-drift against a scripted server; returns (timed run, server)."""
    with ScriptedServer(scenario) as server:
        timed = ntp_drift(f"127.0.0.1:{server.port}", **thresholds)
    return timed, server


def offset_case(test, scenario, status_line, status, offset_line):
    """serve_and_run with the report checked by assert_offset_report."""
    return assert_offset_report(test, lambda: serve_and_run(scenario), status_line,
                                status, offset_line, ahead_ns=scenario.ahead_ns)


class RefusedReplies(unittest.TestCase):
    def test_each_check_of_the_reply(self):
        cases = [
            ("empty datagram", Scenario(length=0), "Server reply packet is too short"),
            ("47 bytes", Scenario(length=47), "Server reply packet is too short"),
            ("version 2", Scenario(version=2), "Server reply packet has unsupported version"),
            ("version 5", Scenario(version=5), "Server reply packet has unsupported version"),
            ("mode 2", Scenario(mode=2), "Server reply packet contains invalid mode"),
            ("mode 6", Scenario(mode=6), "Server reply packet contains invalid mode"),
            ("stratum 1, identifier byte 0x80",
             Scenario(stratum=1, reference_id=b"GPS\x80"),
             "Server reply contains invalid reference identifier"),
            ("kiss RATE", Scenario(stratum=0, reference_id=b"RATE"),
             "Kiss-o'-Death packet received: Rate exceeded.  The server has temporarily "
             "denied access because the client exceeded the rate threshold"),
            ("kiss STEP", Scenario(stratum=0, reference_id=b"STEP"),
             "Kiss-o'-Death packet received:  step change in system time has occurred, "
             "but the association has not yet resynchronized"),
            ("kiss DENY", Scenario(stratum=0, reference_id=b"DENY"),
             "Kiss-o'-Death packet received: Access denied by remote server"),
            ("unknown kiss code", Scenario(stratum=0, reference_id=b"WXYZ"),
             "Kiss-o'-Death packet received: Unknown"),
            ("kiss code with trailing NULs", Scenario(stratum=0, reference_id=b"RA\0\0"),
             "Kiss-o'-Death packet received: Unknown"),
            ("originate zero", Scenario(originate="zero"),
             "Server reply contains invalid originate timestamp"),
            ("originate 2^-32 s off", Scenario(originate="one-unit-off"),
             "Server reply contains invalid originate timestamp"),
            ("stratum 16", Scenario(stratum=16),
             "Server reply indicates that the server clock is not synchronized"),
            ("leap indicator 3", Scenario(leap=3),
             "Server reply indicates that the server clock is not synchronized"),
            ("client mode", Scenario(mode=3), "Server reply packet contains invalid mode"),
            # The order of the checks shows where two faults meet.
            ("short and version 0", Scenario(length=40, version=0),
             "Server reply packet is too short"),
            ("kiss before originate", Scenario(stratum=0, reference_id=b"RATE",
                                               originate="zero"),
             "Kiss-o'-Death packet received: Rate exceeded.  The server has temporarily "
             "denied access because the client exceeded the rate threshold"),
            ("originate before leap 3", Scenario(leap=3, originate="zero"),
             "Server reply contains invalid originate timestamp"),
        ]
        for name, scenario, text in cases:
            with self.subTest(name):
                timed, server = serve_and_run(scenario)
                assert_unhandled(self, timed.result, SNTP_PROTOCOL + text)
                # One exchange: no retry after a refused reply.
                self.assertEqual(len(server.requests), 1)

    def test_error_record_between_the_lines(self):
        # With the default filters the standard-output log layer shows the
        # ERROR record between the two lines.
        timed, _ = serve_and_run(Scenario(stratum=16),
                                 env=velk.clean_env(NO_COLOR="1"))
        message = (SNTP_PROTOCOL +
                   "Server reply indicates that the server clock is not synchronized")
        velk.assert_unhandled(self, timed.result, message)


class Exchange(unittest.TestCase):
    def test_request(self):
        timed, server = serve_and_run(Scenario())
        self.assertEqual(timed.result.status, 0, timed.result)
        self.assertEqual(len(server.requests), 1)
        request = server.requests[0]
        self.assertEqual(len(request.data), 48)
        self.assertEqual(request.data[0], 0x23)
        self.assertEqual(request.data[1:40], bytes(39))
        self.assertEqual(request.source[0], "127.0.0.1")
        self.assertNotEqual(request.source[1], 0)
        sent_ns = unix_ns_of_ntp_units(request.transmit_units)
        # The transmit timestamp is the system time when it was sent (its
        # fraction is truncated to 2^-32 s).
        self.assertGreaterEqual(sent_ns, timed.start_ns - 1)
        self.assertLessEqual(sent_ns, request.received_ns)

    def test_server_a_quarter_second_ahead(self):
        timed, _ = offset_case(self, Scenario(ahead_ns=QUARTER_AHEAD), OK_LINE, 0,
                               QUARTER_LINE)
        self.assertEqual(timed.result.lines[5], "System time is behind NTP time")

    def test_server_three_seconds_behind(self):
        timed, _ = offset_case(self, Scenario(ahead_ns=-3 * NANOS_PER_SECOND),
                               "CRITICAL: System time and NTP time differ by more than 2s",
                               2, r"Clock offset: -3s(\d+µs)?(\d+ns)?,")
        self.assertEqual(timed.result.lines[5], "System time is ahead of NTP time")

    def test_between_the_thresholds(self):
        timed, _ = offset_case(self, Scenario(ahead_ns=-1500 * MS),
                               "WARNING: System time and NTP time differ by more than 1s",
                               1, r"Clock offset: -1s500ms(\d+µs)?(\d+ns)?,")
        self.assertEqual(timed.result.lines[5], "System time is ahead of NTP time")

    def test_perfdata_on_every_rated_status(self):
        # (name, scenario, warning, critical, status line, status, offset
        # line, (warning, critical, stratum) as the performance data shows them)
        cases = [
            ("OK at stratum 10", Scenario(ahead_ns=QUARTER_AHEAD, stratum=10), "1s", "2s",
             OK_LINE, 0, QUARTER_LINE, ("1", "2", 10)),
            ("WARNING at stratum 1, sub-second thresholds",
             Scenario(ahead_ns=-1500 * MS, stratum=1, reference_id=b"GPS\0"), "250ms",
             "1m 0.5s", "WARNING: System time and NTP time differ by more than 250ms", 1,
             r"Clock offset: -1s500ms(\d+µs)?(\d+ns)?,", ("0.25", "60.5", 1)),
            ("CRITICAL at stratum 15", Scenario(ahead_ns=-3 * NANOS_PER_SECOND, stratum=15),
             "1s", "2s", "CRITICAL: System time and NTP time differ by more than 2s", 2,
             r"Clock offset: -3s(\d+µs)?(\d+ns)?,", ("1", "2", 15)),
        ]
        for name, scenario, warning, critical, status_line, status, offset_line, perfdata in cases:
            with self.subTest(name):
                assert_offset_report(
                    self, lambda: serve_and_run(scenario, warning=warning, critical=critical,
                                                more=["--perfdata"]),
                    status_line, status, offset_line, ahead_ns=scenario.ahead_ns,
                    perfdata=perfdata)

    def test_delay_leaves_out_the_time_the_server_held_the_request(self):
        timed, server = serve_and_run(Scenario(delay=2.0), more=["--perfdata"])
        assert_report(self, timed, OK_LINE, 0, perfdata=("1", "2", 2))
        self.assertGreaterEqual(timed.seconds, 2.0)
        delay_text = PERFDATA.fullmatch(timed.result.lines[0][len(OK_LINE):]).group(4)
        # The reply's way back alone.
        self.assertLessEqual(perfdata_seconds_ns(delay_text),
                             way_back_ns(timed, server, 2.0), timed.result.lines[0])

    def test_no_perfdata_on_an_unknown_result(self):
        timed, _ = serve_and_run(Scenario(), warning="10s", critical="5s", more=["--perfdata"])
        self.assertEqual(timed.result.lines,
                         ["UNKNOWN: Warning threshold is above critical threshold"])
        self.assertEqual(timed.result.status, 3)
        timed, _ = serve_and_run(Scenario(stratum=16), more=["--perfdata"])
        assert_unhandled(self, timed.result, SNTP_PROTOCOL +
                         "Server reply indicates that the server clock is not synchronized")

    def test_thresholds_before_any_request(self):
        timed, server = serve_and_run(Scenario(), warning="10s", critical="5s")
        self.assertEqual(timed.result.lines,
                         ["UNKNOWN: Warning threshold is above critical threshold"])
        self.assertEqual(timed.result.status, 3)
        self.assertEqual(server.requests, [])

    def test_long_datagram_is_cut(self):
        offset_case(self, Scenario(length=1000, ahead_ns=QUARTER_AHEAD), OK_LINE, 0,
                    QUARTER_LINE)

    def test_reply_from_another_port_is_ignored(self):
        # The first reply comes from another port and claims an hour more:
        # the connected socket never sees it.
        _, server = offset_case(self, Scenario(spoof_first=True, ahead_ns=QUARTER_AHEAD),
                                OK_LINE, 0, QUARTER_LINE)
        self.assertEqual(server.replies_sent, 1)

    def test_delayed_reply(self):
        timed, server = serve_and_run(Scenario(delay=2.0))
        offset = assert_report(self, timed, OK_LINE, 0)
        # The time the server held the request lies between T2 and T3 and
        # drops out of the offset; half the reply's way back stays in it.
        self.assertLessEqual(abs(offset), way_back_ns(timed, server, 2.0) // 2 + SLACK_NS)
        self.assertGreaterEqual(timed.seconds, 2.0)

    def test_silent_server_times_out_after_three_seconds(self):
        timed, server = serve_and_run(Scenario(silent=True))
        assert_unhandled(self, timed.result, SNTP_IO + "Timeout while waiting for server reply")
        self.assertEqual(len(server.requests), 1)
        self.assertGreaterEqual(timed.seconds, 3.0)
        self.assertLessEqual(timed.seconds, 4.5)

    def test_closed_port(self):
        # The ICMP port-unreachable reaches the connected socket.
        timed = ntp_drift(f"127.0.0.1:{free_udp_port()}")
        assert_unhandled(self, timed.result, SNTP_IO + "Connection refused")
        self.assertLess(timed.seconds, 2.0)

    def test_era_2036(self):
        # The server's clock 100 s past 2036-02-07 06:28:16 UTC, where the
        # NTP seconds wrap: its timestamps have the top bit clear.
        wrap_ns = calendar.timegm((2036, 2, 7, 6, 28, 16, 0, 0, 0)) * NANOS_PER_SECOND
        target_ns = wrap_ns + 100 * NANOS_PER_SECOND
        timed, server = serve_and_run(Scenario(ahead_ns=target_ns - time.time_ns()))
        assert_report(self, timed,
                      "CRITICAL: System time and NTP time differ by more than 2s", 2)
        self.assertEqual(timed.result.lines[5], "System time is behind NTP time")
        ntp_ns = date_time_ns(timed.result.lines[2][len("NTP    time: "):])
        self.assertLess(abs(ntp_ns - target_ns), 2 * NANOS_PER_SECOND,
                        timed.result.lines[2])
        self.assertTrue(timed.result.lines[2].startswith("NTP    time: 2036-02-07 6:"))


# 7.5 s of root dispersion, as a server that lost its upstream days ago
# reports it; with the root delay's half, 7s501ms953µs125ns.
LOST_UPSTREAM = Scenario(root_dispersion=int(7.5 * 65536))


class ServerRatings(unittest.TestCase):
    def test_root_distance_and_stratum(self):
        # (name, scenario, options, status line, status)
        cases = [
            ("root distance over the limit", LOST_UPSTREAM, ["--max-root-distance", "5s"],
             None, 3),
            ("root distance without the option", LOST_UPSTREAM, [], OK_LINE, 0),
            ("root distance within the limit", LOST_UPSTREAM,
             ["--max-root-distance", "7.6s"], OK_LINE, 0),
            ("stratum 5, warning above 4", Scenario(stratum=5), ["--stratum-warning", "4"],
             "WARNING: Stratum of the NTP server is 5, more than 4", 1),
            ("stratum 5, critical above 4", Scenario(stratum=5), ["--stratum-critical", "4"],
             "CRITICAL: Stratum of the NTP server is 5, more than 4", 2),
            ("stratum 5, warning above 5", Scenario(stratum=5), ["--stratum-warning", "5"],
             OK_LINE, 0),
            ("stratum 5, both thresholds", Scenario(stratum=5),
             ["--stratum-warning", "3", "--stratum-critical", "4"],
             "CRITICAL: Stratum of the NTP server is 5, more than 4", 2),
        ]
        for name, scenario, options, status_line, status in cases:
            with self.subTest(name):
                timed, _ = serve_and_run(scenario, more=options)
                if status_line is None:
                    assert_unhandled(self, timed.result, SNTP_PROTOCOL +
                                     "Server reply indicates a root distance of "
                                     "7s501ms953µs125ns, more than 5s")
                else:
                    assert_report(self, timed, status_line, status)

    def test_the_offset_rating_names_itself_when_it_is_worse(self):
        timed, _ = serve_and_run(Scenario(stratum=5, ahead_ns=-3 * NANOS_PER_SECOND),
                                 more=["--stratum-warning", "4"])
        assert_report(self, timed,
                      "CRITICAL: System time and NTP time differ by more than 2s", 2)

    def test_root_distance_in_the_performance_data(self):
        timed, _ = serve_and_run(Scenario(), more=["--perfdata", "--max-root-distance", "5s"])
        self.assertEqual(timed.result.status, 0, timed.result)
        self.assertRegex(timed.result.lines[0],
                         r"^OK: System time and NTP time differ by less than 1s"
                         r"\|offset=\S+s;1;2 delay=\S+s stratum=2 "
                         r"root_distance=0\.009765625s;;5$")


if __name__ == "__main__":
    unittest.main()
