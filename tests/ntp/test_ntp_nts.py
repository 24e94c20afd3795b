# SPDX-License-Identifier: Apache-2.0
"""ntp-drift --nts against real NTS servers on loopback: chronyd with a
certificate of the test's own CA, a second chronyd as the negotiated NTP
server, and peers that refuse, stay silent or change the replies on the way.

No case may end OK unless the reply was authenticated: every refusal compares
the whole output and the exit status.
"""
import calendar
import datetime
import os
import re
import socket
import subprocess
import time
import unittest

import velk
from nts_peers import (CertificateAuthority, TlsKeServer, UdpProxy, field_body, field_offset,
                       first, flip, free_udp_port_on, kiss_of, nts_chronyd, only_reply,
                       record, spoofed, wait_listening)
from ntp_helpers import QUIET, Timed, assert_report, assert_unhandled, ntp_drift
from report_text import duration_ns
from scripted_ntp_server import Scenario, ScriptedServer
from tcp_sink import TcpSink
from test_ntp_netns import SILENT_RESOLV, TIMEOUT, in_netns

KE = "error on NTS key exchange: "
SNTP_PROTOCOL = "error on SNTP request: Protocol error: "
AEAD = "AEAD_AES_SIV_CMAC_256"
# The NTP server of the tests that put one between chronyd and the client.
OTHER = "127.0.0.2"
GNUTLS_SONAME = "libgnutls.so.30"
GNUTLS = "/usr/lib/x86_64-linux-gnu/" + GNUTLS_SONAME


def whole_seconds_text(unix_seconds):
    """The program's date-time text form of a whole second, without fraction."""
    t = datetime.datetime.fromtimestamp(unix_seconds, datetime.timezone.utc)
    return f"{t.year:04}-{t.month:02}-{t.day:02} {t.hour}:{t.minute:02}:{t.second:02} +00:00:00"


def time_left_text(seconds):
    """The largest two units of `seconds`, zero parts left out."""
    unit = 3600 if seconds >= 86400 else 60 if seconds >= 3600 else 1
    seconds = seconds // unit * unit
    parts = [(seconds // 86400, "d"), (seconds % 86400 // 3600, "h"),
             (seconds % 3600 // 60, "m"), (seconds % 60, "s")]
    return " ".join(f"{n}{u}" for n, u in parts if n) or "0s"


def nts_drift(server, ca_file, more=(), env=None):
    return ntp_drift(server, more=["--nts", "--nts-ca-file", ca_file, *more], env=env)


class NtsCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ca = CertificateAuthority()
        cls.cert, cls.key = cls.ca.server(dns_names=["ntp1.example.test"])
        cls.not_after = cls.ca.not_after(cls.cert)

    @classmethod
    def tearDownClass(cls):
        cls.ca.close()

    def started(self, chronyd):
        """Enters `chronyd` for the rest of the test and waits for its key
        exchange port."""
        self.enterContext(chronyd)
        wait_listening(chronyd.ntsport, chronyd.address, proc=chronyd.proc)
        return chronyd

    def assert_authenticated(self, timed, ke_server, not_after, status=0,
                             status_line="OK: System time and NTP time differ by less than 1s",
                             perfdata=None, warning=None, sampled=None):
        """The report of an authenticated run: today's seven lines, then the
        NTS line; with perfdata (warning, critical, stratum), the certificate's
        time left after the usual values. sampled: (address, "k of n") of a
        run with --samples, whose address block follows the NTS line."""
        result = timed.result
        lines = result.lines
        self.assertEqual(len(lines), 8 if sampled is None else 12, result)
        if sampled is not None:
            address, samples = sampled
            offset = lines[4].removeprefix("Clock offset: ").removesuffix(",")
            self.assertEqual(lines[8:10], ["", "1 of 1 addresses answered:"], result)
            m = re.fullmatch(re.escape(f"{address}: offset {offset}, delay ") +
                             r"(\S+)" + re.escape(f", stratum 10, {samples} samples, shown above"),
                             lines[10])
            self.assertIsNotNone(m, result)
            self.assertGreaterEqual(duration_ns(m.group(1)), 0, result)
            self.assertEqual(lines[11], "", result)
        start_s = timed.start_ns // 10**9
        end_s = -(-timed.end_ns // 10**9)
        expected = {
            f"NTS: authenticated by {ke_server} ({AEAD}), certificate valid until "
            f"{whole_seconds_text(not_after)} ({time_left_text(not_after - t)} left)"
            for t in range(start_s, end_s + 1)}
        self.assertIn(lines[7], expected, result)
        first = lines[0]
        if perfdata is not None:
            m = re.fullmatch(r"(.*) certificate=(\d+)s" + (f";{warning}" if warning else ""),
                             first)
            self.assertIsNotNone(m, first)
            first = m.group(1)
            self.assertTrue(not_after - end_s <= int(m.group(2)) <= not_after - start_s, first)
        plain = velk.Result(result.status, "\n".join([first, *lines[1:7]]) + "\n",
                            result.stderr)
        return assert_report(self, Timed(plain, timed.start_ns, timed.end_ns, timed.seconds),
                             status_line, status, perfdata)


class AgainstChronyd(NtsCase):
    def test_ok_with_the_nts_line_and_perfdata(self):
        chronyd = self.started(nts_chronyd(self.cert, self.key))
        ke_server = f"127.0.0.1:{chronyd.ntsport}"
        for more, perfdata in (((), None), (("--perfdata",), ("1", "2", 10))):
            with self.subTest(more=more):
                timed = nts_drift(ke_server, self.ca.cert, more)
                offset = self.assert_authenticated(timed, ke_server, self.not_after,
                                                   perfdata=perfdata)
                # chronyd serves the system clock: the offset is what the
                # exchange adds, well under the run's length.
                self.assertLess(abs(offset), timed.end_ns - timed.start_ns)

    def test_a_second_chronyd_as_the_negotiated_ntp_server(self):
        # The key exchange names OTHER, where only the second chronyd listens,
        # with the port both use; the second takes the first one's cookie keys.
        port = free_udp_port_on(["127.0.0.1", OTHER])
        first = self.started(nts_chronyd(self.cert, self.key, port=port, ntp_server=OTHER))
        self.started(nts_chronyd(self.cert, self.key, address=OTHER, port=port,
                                 keys_from=first))
        ke_server = f"127.0.0.1:{first.ntsport}"
        self.assert_authenticated(nts_drift(ke_server, self.ca.cert), ke_server,
                                  self.not_after)

    def test_certificate_ending_within_the_warning_time(self):
        cert, key = self.ca.server(days=5)
        chronyd = self.started(nts_chronyd(cert, key))
        ke_server = f"127.0.0.1:{chronyd.ntsport}"
        not_after = self.ca.not_after(cert)
        warned = "WARNING: System time and NTP time differ by less than 1s, but the NTS " \
                 "certificate ends within 14d"
        cases = [
            (["--nts-certificate-warning", "14d"], 1, warned, None),
            (["--nts-certificate-warning", "14d", "--perfdata"], 1, warned, ("1", "2", 10)),
            # Four days are less than what is left: OK.
            (["--nts-certificate-warning", "4d", "--perfdata"], 0,
             "OK: System time and NTP time differ by less than 1s", ("1", "2", 10)),
        ]
        for more, status, line, perfdata in cases:
            with self.subTest(more=more):
                warning = None
                if "--perfdata" in more:
                    warning = str(14 * 86400 if "14d" in more else 4 * 86400)
                self.assert_authenticated(nts_drift(ke_server, self.ca.cert, more), ke_server,
                                          not_after, status=status, status_line=line,
                                          perfdata=perfdata, warning=warning)


class CertificateRefusals(NtsCase):
    def test_refused_certificates(self):
        other_ca = self.enterContext(CertificateAuthority("another CA"))
        wrong_name = self.ca.server(dns_names=["ntp1.example.test"], ip_addresses=["127.0.0.9"])
        expired = self.ca.server(activation="2024-01-01 00:00:00",
                                 expiration="2025-01-01 00:00:00")
        verification = KE + "certificate verification failed: The certificate is NOT trusted. "
        cases = [
            ("unknown CA", (self.cert, self.key), other_ca.cert,
             verification + "The certificate issuer is unknown."),
            ("wrong host name", wrong_name, self.ca.cert,
             verification + "The name in the certificate does not match the expected."),
            ("expired", expired, self.ca.cert,
             verification + "The certificate chain uses expired certificate."),
        ]
        for name, (cert, key), ca_file, message in cases:
            with self.subTest(name):
                with nts_chronyd(cert, key) as chronyd:
                    wait_listening(chronyd.ntsport, proc=chronyd.proc)
                    assert_unhandled(self, nts_drift(f"127.0.0.1:{chronyd.ntsport}",
                                                     ca_file).result, message)


class ThroughOther(NtsCase):
    """chronyd's key exchange names OTHER as the NTP server; there the test
    puts what answers."""

    def setUp(self):
        self.port = free_udp_port_on(["127.0.0.1", OTHER])
        self.chronyd = self.started(nts_chronyd(self.cert, self.key, port=self.port,
                                                ntp_server=OTHER))
        self.ke_server = f"127.0.0.1:{self.chronyd.ntsport}"

    def proxy(self, change=lambda reply: reply):
        """A proxy on OTHER to chronyd, changing the replies with `change`."""
        return UdpProxy(OTHER, self.port, ("127.0.0.1", self.port), change)


class ReplyRefusals(ThroughOther):

    def test_plain_sntp_server_at_the_negotiated_port(self):
        # Nothing it sends is authenticated: each is discarded, and the run
        # ends at the deadline with the reason of the last. A kiss code does
        # not count unauthenticated (RFC 8915 section 5.7), NTSN not without
        # the request's Unique Identifier.
        cases = [
            ("plain reply", Scenario(), "Server reply is not authenticated"),
            ("kiss-o'-death NTSN", Scenario(stratum=0, reference_id=b"NTSN"),
             "Server reply is not authenticated"),
            ("kiss-o'-death RATE", Scenario(stratum=0, reference_id=b"RATE"),
             "Server reply is not authenticated"),
        ]
        for name, scenario, text in cases:
            with self.subTest(name):
                with ScriptedServer(scenario, port=self.port, address=OTHER) as server:
                    timed = nts_drift(self.ke_server, self.ca.cert)
                assert_unhandled(self, timed.result, SNTP_PROTOCOL + text)
                self.assertGreaterEqual(timed.seconds, 3.0)
                # It got the authenticated request: header and NTS fields.
                self.assertEqual(len(server.requests), 1)
                self.assertGreater(len(server.requests[0].data), 48)

    def test_unauthenticated_datagrams_before_the_reply_and_alone(self):
        def identifier(reply):
            return field_body(reply, 0x0104)

        def other_identifier(reply):
            return bytes(b ^ 0x5a for b in identifier(reply))

        rate = lambda reply: kiss_of(reply, b"RATE")
        ntsn_other = lambda reply: kiss_of(reply, b"NTSN", other_identifier(reply))
        ntsn_none = lambda reply: kiss_of(reply, b"NTSN")
        not_authenticated = SNTP_PROTOCOL + "Server reply is not authenticated"
        # (name, change of chronyd's reply, None for an authenticated run or
        # the error at the deadline)
        cases = [
            ("RATE first", first(rate), None),
            ("NTSN with another identifier first", first(ntsn_other), None),
            ("NTSN without an identifier first", first(ntsn_none), None),
            ("spoofed plain reply first", first(spoofed), None),
            ("RATE alone", rate, not_authenticated),
            # Without an authenticator a reply is a plain one, whatever its
            # identifier: the order of the single exchange's checks.
            ("NTSN with another identifier alone", ntsn_other, not_authenticated),
            ("NTSN without an identifier alone", ntsn_none, not_authenticated),
            ("spoofed plain reply alone", spoofed, not_authenticated),
        ]
        for name, change, error in cases:
            with self.subTest(name):
                with self.proxy(change) as proxy:
                    timed = nts_drift(self.ke_server, self.ca.cert)
                self.assertEqual(proxy.forwarded, 1)
                if error is None:
                    self.assert_authenticated(timed, self.ke_server, self.not_after)
                    self.assertLess(timed.seconds, 2.0)
                else:
                    assert_unhandled(self, timed.result, error)
                    self.assertGreaterEqual(timed.seconds, 3.0)
                    self.assertLess(timed.seconds, 4.5)

    def test_nts_negative_acknowledgment_with_the_identifier(self):
        # The server could not use the cookie: its NTSN carries the request's
        # identifier, which makes it the answer, though unauthenticated.
        with self.proxy(lambda reply: kiss_of(reply, b"NTSN", field_body(reply, 0x0104))):
            timed = nts_drift(self.ke_server, self.ca.cert)
        assert_unhandled(self, timed.result, SNTP_PROTOCOL +
                         "Kiss-o'-Death packet received: NTS negative acknowledgment: the "
                         "server could not use the cookie or the authenticator")
        self.assertLess(timed.seconds, 2.0)

    def test_proxy_changing_one_byte_of_the_reply(self):
        def authenticator(reply):
            at = field_offset(reply, 0x0404)
            nonce_length = int.from_bytes(reply[at:at + 2], "big")
            return flip(at + 4 + (nonce_length + 3) // 4 * 4)(reply)

        def unique_identifier(reply):
            return flip(field_offset(reply, 0x0104) + 5)(reply)

        cases = [
            # The proxy itself passes authenticated replies.
            ("nothing", lambda reply: reply, None),
            ("authenticator", authenticator, "Server reply is not authenticated"),
            ("receive timestamp", flip(39), "Server reply is not authenticated"),
            ("transmit timestamp", flip(47), "Server reply is not authenticated"),
            ("unique identifier", unique_identifier,
             "Server reply contains invalid unique identifier"),
        ]
        for name, change, text in cases:
            with self.subTest(name):
                with UdpProxy(OTHER, self.port, ("127.0.0.1", self.port), change) as proxy:
                    timed = nts_drift(self.ke_server, self.ca.cert)
                self.assertEqual(proxy.forwarded, 1)
                if text is None:
                    self.assert_authenticated(timed, self.ke_server, self.not_after)
                else:
                    assert_unhandled(self, timed.result, SNTP_PROTOCOL + text)


def authenticator(reply):
    """A change for UdpProxy: the first byte of the authenticator's ciphertext."""
    at = field_offset(reply, 0x0404)
    nonce_length = int.from_bytes(reply[at:at + 2], "big")
    return flip(at + 4 + (nonce_length + 3) // 4 * 4)(reply)


class Samples(ThroughOther):
    """--samples with NTS: a cookie of its own for each sample, at most as
    many samples as cookies."""

    def test_each_sample_with_a_cookie_of_its_own(self):
        # chronyd gives eight cookies: eight samples at most.
        cases = [(["--samples", "4"], 4, None),
                 (["--samples", "4", "--perfdata"], 4, ("1", "2", 10, (1, 1))),
                 (["--samples", "8"], 8, None)]
        for more, samples, perfdata in cases:
            with self.subTest(more=more):
                with self.proxy() as proxy:
                    timed = nts_drift(self.ke_server, self.ca.cert, more)
                self.assert_authenticated(timed, self.ke_server, self.not_after,
                                          perfdata=perfdata,
                                          sampled=(f"{OTHER}:{self.port}",
                                                   f"{samples} of {samples}"))
                self.assertEqual(len(proxy.requests), samples)
                cookies = {field_body(r, 0x0204) for r in proxy.requests}
                identifiers = {field_body(r, 0x0104) for r in proxy.requests}
                self.assertEqual((len(cookies), len(identifiers)), (samples, samples))

    def test_a_changed_reply_is_discarded(self):
        # The changed reply does not open: it is discarded, its request lost
        # after 1 s, and the next one goes out; three samples of four.
        for index in (0, 2, 3):
            with self.subTest(index=index):
                with self.proxy(only_reply(index, authenticator)) as proxy:
                    timed = nts_drift(self.ke_server, self.ca.cert, ["--samples", "4"])
                self.assertEqual(proxy.forwarded, 4)
                self.assert_authenticated(timed, self.ke_server, self.not_after,
                                          sampled=(f"{OTHER}:{self.port}", "3 of 4"))

    def test_a_server_that_answers_after_1_2_s(self):
        # Each reply is the sample of the request whose identifier it
        # carries, also the one that comes after the next request went out.
        with self.proxy() as proxy:
            proxy.delay = 1.2
            timed = nts_drift(self.ke_server, self.ca.cert, ["--samples", "4"])
        self.assertEqual(len(proxy.requests), 3)
        self.assert_authenticated(timed, self.ke_server, self.not_after,
                                  sampled=(f"{OTHER}:{self.port}", "2 of 4"))

    def test_fewer_cookies_than_samples(self):
        # The test's key exchange gives two cookies and names a silent
        # server: two requests, each lost after 1s, then the query ends.
        with ScriptedServer(Scenario(silent=True), max_requests=8) as silent:
            response = (record(1, b"\x00\x00", critical=True) + record(4, b"\x00\x0f") +
                        record(5, b"\x01" * 64) + record(5, b"\x02" * 64) +
                        record(7, silent.port.to_bytes(2, "big")) +
                        record(0, b"", critical=True))
            with TlsKeServer(self.cert, self.key, response) as server:
                timed = nts_drift(f"127.0.0.1:{server.port}", self.ca.cert,
                                  ["--samples", "4"])
        assert_unhandled(self, timed.result, "error on SNTP request: Input/output error: "
                                             "Timeout while waiting for server reply")
        self.assertEqual([field_body(r.data, 0x0204) for r in silent.requests],
                         [b"\x01" * 64, b"\x02" * 64])
        self.assertGreaterEqual(timed.seconds, 2.0)
        self.assertLess(timed.seconds, 2.9)

    def test_every_address_is_a_usage_error(self):
        result = nts_drift("127.0.0.1:1", self.ca.cert, ["--every-address"]).result
        self.assertEqual((result.status, result.stdout, result.stderr),
                         (2, "", "--every-address cannot be used with --nts: the key "
                                 "exchange names one server\n"
                                 "Run with --help for more information.\n"))


class KeyExchangeRefusals(NtsCase):
    def test_server_that_never_answers_ends_at_three_seconds(self):
        sink = TcpSink(deadline=30)
        try:
            timed = nts_drift(f"127.0.0.1:{sink.port}", self.ca.cert)
        finally:
            sink.stop()
        assert_unhandled(self, timed.result, KE + "Timeout while waiting for server reply")
        self.assertGreaterEqual(timed.seconds, 3.0)
        self.assertLess(timed.seconds, 4.5)

    def test_server_records_refused(self):
        end = record(0, b"", critical=True)
        next_protocol = record(1, b"\x00\x00", critical=True)
        aead = record(4, b"\x00\x0f")
        cookie = record(5, b"\x01" * 64)
        cases = [
            ("error record", record(2, b"\x00\x01", critical=True) + end,
             "the server reported error 1 (bad request)"),
            ("internal error", next_protocol + record(2, b"\x00\x02", critical=True) + end,
             "the server reported error 2 (internal server error)"),
            ("warning record", next_protocol + aead + cookie +
             record(3, b"\x00\x07", critical=True) + end, "the server sent warning 7"),
            ("unknown critical record", next_protocol + aead + cookie +
             record(0x4321, b"", critical=True) + end,
             "the server sent an unrecognized critical record of type 17185"),
            ("no cookie", next_protocol + aead + end,
             "the server sent no New Cookie for NTPv4 record"),
            # A request of 1,280 bytes at most carries 1,152 of cookie.
            ("cookie too long", next_protocol + aead + cookie + record(5, b"\x02" * 1153) + end,
             "the server sent a cookie of 1153 bytes, longer than the 1152 bytes a request "
             "can carry"),
            ("closed early", next_protocol + aead + cookie,
             "the server sent no End of Message record"),
        ]
        for name, response, text in cases:
            with self.subTest(name):
                with TlsKeServer(self.cert, self.key, response) as server:
                    timed = nts_drift(f"127.0.0.1:{server.port}", self.ca.cert)
                assert_unhandled(self, timed.result, KE + text)
                # The client's request: NTPv4, AES-SIV-CMAC-256, End of Message.
                self.assertEqual(server.requests,
                                 [bytes.fromhex("80010002 0000 00040002 000f 80000000")])

    def test_negotiated_servers_that_are_no_name_or_address(self):
        # A zone, Icinga's '|' and a port in the NTPv4 Server record: the
        # record is refused before any name is looked up, and neither the
        # report nor the log record on standard output holds a '|'.
        head = (record(1, b"\x00\x00", critical=True) + record(4, b"\x00\x0f") +
                record(5, b"\x01" * 64))
        text = KE + "the server sent a malformed NTPv4 Server Negotiation record"
        logged = velk.clean_env(NO_COLOR="1")
        for name in (b"fe80::1%|x=1", b"a|b", b"ntp.example:5"):
            with self.subTest(name):
                response = head + record(6, name) + record(0, b"", critical=True)
                with TlsKeServer(self.cert, self.key, response) as server:
                    result = nts_drift(f"127.0.0.1:{server.port}", self.ca.cert,
                                       env=logged).result
                velk.assert_unhandled(self, result, text)
                self.assertNotIn("|", result.stdout, result)

    def test_certificate_authorities_that_cannot_be_read(self):
        # Before any connection: the port is never contacted. What is no
        # regular file, or too large for one, is refused before it is read,
        # at once.
        empty = os.path.join(self.ca.dir, "none.pem")
        with open(empty, "w") as f:
            f.write("no certificate here\n")
        missing = os.path.join(self.ca.dir, "missing.pem")
        fifo = os.path.join(self.ca.dir, "fifo.pem")
        os.mkfifo(fifo)
        large = os.path.join(self.ca.dir, "large.pem")
        with open(large, "wb") as f:
            f.truncate(16 * 2**20 + 1)
        cases = [(missing, f"{missing}: No such file or directory (os error 2)"),
                 (empty, f"{empty}: no certificate in the file"),
                 ("/dev/zero", "/dev/zero: not a regular file"),
                 (fifo, f"{fifo}: not a regular file"),
                 (large, f"{large}: larger than 16 MiB")]
        for ca_file, text in cases:
            with self.subTest(ca_file):
                timed = nts_drift("127.0.0.1:1", ca_file)
                assert_unhandled(self, timed.result, KE + text)
                self.assertLess(timed.seconds, 1.0)

    def test_key_exchange_servers_that_name_no_port_or_interface(self):
        # The key exchange's own errors, not the NTP request's; a '|' of the
        # name is no start of performance data.
        for server, text in (("127.0.0.1:99999", "invalid port value"),
                             ("127.0.0.1:x", "invalid port value"),
                             ("[::1]x", "invalid socket address"),
                             ("fe80::1%velk-none0", "the zone 'velk-none0' of "
                              "fe80::1%velk-none0 names no network interface"),
                             ("fe80::1%|x=1", "the zone '\u00a6x=1' of fe80::1%\u00a6x=1 "
                              "names no network interface")):
            with self.subTest(server):
                assert_unhandled(self, nts_drift(server, self.ca.cert).result, KE + text)

    def test_refused_connection(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        assert_unhandled(self, nts_drift(f"127.0.0.1:{port}", self.ca.cert).result,
                         KE + "Connection refused")


class ResolverThatNeverAnswers(NtsCase):
    """Inside a namespace whose only name server takes every query and
    answers none."""

    def run_silent(self, server, response=None, more=()):
        ke_server = None if response is None else {
            "cert": self.cert, "key": self.key, "response": response.hex()}
        timed, _ = in_netns(server, loopback_up=True, resolv=SILENT_RESOLV, silent_dns=True,
                            ke_server=ke_server,
                            more=["--nts", "--nts-ca-file", self.ca.cert, *more])
        return timed

    def test_key_exchange_host(self):
        # The key exchange's 3 s include its lookup.
        timed = self.run_silent("nts.unanswered.test")
        assert_unhandled(self, timed.result, KE + TIMEOUT)
        self.assertGreaterEqual(timed.seconds, 3.0)
        self.assertLess(timed.seconds, 3.5)

    def test_negotiated_server_name(self):
        # The key exchange names a server only the silent resolver knows:
        # the query's 3 s include its lookup.
        response = (record(1, b"\x00\x00", critical=True) + record(4, b"\x00\x0f") +
                    record(5, b"\x01" * 64) + record(6, b"ntp.unanswered.test") +
                    record(0, b"", critical=True))
        for more in ([], ["--samples", "4"]):
            with self.subTest(more=more):
                timed = self.run_silent("127.0.0.1:{ke_port}", response, more)
                assert_unhandled(self, timed.result,
                                 "error on SNTP request: Input/output error: " + TIMEOUT)
                self.assertGreaterEqual(timed.seconds, 3.0)
                self.assertLess(timed.seconds, 3.5)


# Runs the rest of its arguments with the empty file $0 mounted over GnuTLS, in
# a mount namespace of its own.
WITHOUT_GNUTLS = f'mount --bind "$0" {GNUTLS} && exec "$@"'


@unittest.skipUnless(os.geteuid() == 0, "mounting over the library needs root")
class MissingGnuTls(NtsCase):
    def run_without_gnutls(self, *args):
        empty = os.path.join(self.ca.dir, "empty")
        open(empty, "w").close()
        start_ns = time.time_ns()
        result = velk.run("--mount", "--propagation", "private", "sh", "-c", WITHOUT_GNUTLS,
                          empty, velk.BINARY, "ntp-drift", "--warning-threshold", "1s",
                          "--critical-threshold", "2s", *args, env=QUIET,
                          binary="/usr/bin/unshare")
        return Timed(result, start_ns, time.time_ns(), 0)

    def test_nts_without_the_library_and_plain_runs_without_it(self):
        chronyd = self.started(nts_chronyd(self.cert, self.key))
        timed = self.run_without_gnutls("--ntp-server", f"127.0.0.1:{chronyd.ntsport}",
                                        "--nts", "--nts-ca-file", self.ca.cert)
        # The loader names the file as its cache lists it.
        cached = subprocess.run(["/sbin/ldconfig", "-p"], capture_output=True, text=True,
                                check=True).stdout
        path = next(line.split(" => ")[1] for line in cached.splitlines()
                    if line.strip().startswith(GNUTLS_SONAME + " ") and "x86-64" in line)
        assert_unhandled(self, timed.result,
                         f"error loading {GNUTLS_SONAME}: {path}: file too short")
        # Without --nts the library is never loaded.
        plain = self.run_without_gnutls("--ntp-server", f"127.0.0.1:{chronyd.port}")
        assert_report(self, plain, "OK: System time and NTP time differ by less than 1s", 0)


if __name__ == "__main__":
    unittest.main()
