# SPDX-License-Identifier: Apache-2.0
"""rtc-drift against a timedate1 peer that works against it: one that is slow
at every call, one whose GetAll reply is as large as the bus lets it be, and
one whose error text would forge a result line and performance data."""
import os
import struct
import subprocess
import threading
import time
import unittest

import peers
import test_rtc_drift as rtc
import velk
from test_bus_limit import SilentSocket

ARGV = ["rtc-drift", "--warning-threshold", "2s", "--critical-threshold", "5s"]
TIMED_OUT = ("error contacting D-Bus: [org.freedesktop.DBus.Error.Timeout] "
             "Connection timed out")


def measured_rtc_drift(env, timeout=60):
    """(result, seconds, peak RSS in KiB) of one rtc-drift run, the status
    and the peak from wait4."""
    started = time.monotonic()
    proc = subprocess.Popen([velk.BINARY, *ARGV], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    output = {}
    readers = [threading.Thread(target=lambda n=n, s=s: output.update({n: s.read()}))
               for n, s in (("stdout", proc.stdout), ("stderr", proc.stderr))]
    for reader in readers:
        reader.start()
    deadline = started + timeout
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid == proc.pid:
            break
        if time.monotonic() > deadline:
            proc.kill()
            os.wait4(proc.pid, 0)
            raise AssertionError(f"rtc-drift still running after {timeout} s")
        time.sleep(0.02)
    seconds = time.monotonic() - started
    proc.returncode = os.waitstatus_to_exitcode(status)  # reaped here
    for reader in readers:
        reader.join()
    proc.stdout.close()
    proc.stderr.close()
    result = velk.Result(proc.returncode, output["stdout"].decode("utf-8", "replace"),
                         output["stderr"].decode("utf-8", "replace"))
    return result, seconds, usage.ru_maxrss


def string_field(code, text, signature=b"s"):
    """A header field of a string type, padded to the next field's start."""
    value = text.encode()
    field = bytes([code, 1]) + signature + b"\0" + struct.pack("<I", len(value)) + value + b"\0"
    return field + b"\0" * (-len(field) % 8)


def signal_message(serial):
    """A SIGNAL that no match of the client's takes: org.example.Flood.Tick on
    /, without a body, little-endian."""
    member = string_field(3, "Tick")
    fields = (string_field(1, "/", b"o") + string_field(2, "org.example.Flood")
              + member.rstrip(b"\0") + b"\0")
    header = b"l\x04\x01\x01" + struct.pack("<III", 0, serial, len(fields)) + fields
    return header + b"\0" * (-len(header) % 8)


def hello_reply(serial, unique_name):
    """The bus's METHOD_RETURN to Hello: the unique name, little-endian."""
    fields = (bytes([5, 1]) + b"u\0" + struct.pack("<I", serial)  # REPLY_SERIAL
              + string_field(6, unique_name)                         # DESTINATION
              + string_field(7, "org.freedesktop.DBus")              # SENDER
              + bytes([8, 1]) + b"g\0" + b"\x01s\0")                  # SIGNATURE
    body = struct.pack("<I", len(unique_name)) + unique_name.encode() + b"\0"
    header = b"l\x02\x00\x01" + struct.pack("<III", len(body), 1, len(fields)) + fields
    return header + b"\0" * (-len(header) % 8) + body


def hello_serial(connection):
    """Accepts the client's authentication and reads the start of its Hello:
    Hello's serial, or None if the client went away."""
    hello = SilentSocket._accept_authentication(connection)
    while hello is not None and len(hello) < 12:
        chunk = connection.recv(4096)
        hello = hello + chunk if chunk else None
    if hello is None:
        return None
    serial, = struct.unpack_from("<I", hello, 8)  # at offset 8
    return serial


class SlowBus(SilentSocket):
    """A bus of the test's own that accepts the authentication, answers
    Hello after `delay` seconds, and then answers nothing (AddMatch
    included)."""

    def __init__(self, delay):
        self.delay = delay
        super().__init__(authenticate=True)

    def _accept_authentication(self, connection):
        serial = hello_serial(connection)
        if serial is None:
            return
        time.sleep(self.delay)
        connection.sendall(hello_reply(serial, ":1.42"))


class FloodingBus(SilentSocket):
    """A bus of the test's own that answers Hello at once and then sends
    signals as fast as the client takes them, for at most `seconds`, and
    answers nothing else (AddMatch included)."""

    def __init__(self, seconds):
        self.seconds = seconds
        self.sent = 0
        super().__init__(authenticate=True)

    def _accept_authentication(self, connection):
        serial = hello_serial(connection)
        if serial is None:
            return
        burst = b"".join(signal_message(1000 + i) for i in range(1000))
        end = time.monotonic() + self.seconds
        try:
            connection.sendall(hello_reply(serial, ":1.42"))
            while time.monotonic() < end:
                connection.sendall(burst)
                self.sent += 1000
        except OSError:
            pass  # the client went away


class SlowBusTest(unittest.TestCase):
    maxDiff = None

    def test_connect_and_subscription_share_the_deadline(self):
        # Hello takes 20 s of the 25; AddMatch is never answered.
        bus = SlowBus(delay=20)
        try:
            env = velk.clean_env(NO_COLOR="1", **bus.env())
            result, seconds, _ = measured_rtc_drift(env, timeout=60)
        finally:
            bus.stop()
        velk.assert_unhandled(self, result, TIMED_OUT)
        self.assertGreaterEqual(seconds, 25, result)
        self.assertLess(seconds, 26, result)

    def test_a_flood_of_signals_ends_at_the_deadline(self):
        # The signals keep sd-bus busy for 45 s, far past the 25; sd-bus's
        # own limit of AddMatch, a method call, is later still.
        bus = FloodingBus(seconds=45)
        try:
            env = velk.clean_env(NO_COLOR="1", SYSTEMD_BUS_TIMEOUT="120", **bus.env())
            result, seconds, _ = measured_rtc_drift(env, timeout=90)
        finally:
            bus.stop()
        velk.assert_unhandled(self, result, TIMED_OUT)
        self.assertGreaterEqual(seconds, 25, result)
        self.assertLess(seconds, 26, result)
        # It was a flood: more signals than a bus of 25 s would need to
        # keep sd-bus at work.
        self.assertGreater(bus.sent, 100_000)


class HostilePeerTest(rtc.BusCase):
    maxDiff = None

    def run_against(self, **parameters):
        mock = peers.start_mock(self.bus, **parameters)
        try:
            return measured_rtc_drift(self.env(), timeout=120)
        finally:
            mock.stop()

    def test_one_deadline_for_the_whole_exchange(self):
        # GetAll answers after 24 s without the two values, and so would
        # each Get: the first Get runs into the deadline.
        result, seconds, _ = self.run_against(
            delay=24, omit_from_getall=["TimeUSec", "RTCTimeUSec"])
        velk.assert_unhandled(self, result, TIMED_OUT)
        self.assertGreaterEqual(seconds, 25, result)
        self.assertLess(seconds, 26, result)

    def test_memory_follows_the_reply_not_its_entries(self):
        # 1.3 M extra properties of 24 bytes each: a 31 MB reply, just under
        # the bus's limit of 32 MiB.
        with rtc.Machine() as machine:
            result, _, max_rss_kb = self.run_against(
                TimeUSec=rtc.BASE + 250, RTCTimeUSec=rtc.BASE,
                extra_properties=1_300_000)
        self.assert_report(result, machine,
                           rtc.head(rtc.ok("2s"), "2023-11-14 22:13:20.00025 +00:00:00",
                                    rtc.T20, "250µs"), 0)
        self.assertIsNotNone(max_rss_kb)
        self.assertLess(max_rss_kb, 100 * 1024, result)

    def test_an_error_text_cannot_forge_lines(self):
        cases = [
            ("a result line, performance data and a terminal sequence",
             {"name": "org.example.Err",
              "message": "x\nOK: all good|drift=0s;2;5\n\x1b[2J"},
             "error contacting D-Bus: [org.example.Err] x\\x0aOK: all good\u00a6"
             "drift=0s;2;5\\x0a\\x1b[2J"),
            ("a text of 3000 bytes, cut at 1 KiB",
             {"name": "org.example.Long", "message": "long " * 600},
             "error contacting D-Bus: [org.example.Long] "
             + ("long " * 600)[:1024] + "\u2026[cut, 3000 bytes]"),
        ]
        for name, error, message in cases:
            with self.subTest(name):
                result, _, _ = self.run_against(getall="error", error=error)
                velk.assert_unhandled(self, result, message)
                lines = result.lines
                self.assertEqual([line for line in lines if line.startswith("UNKNOWN: ")],
                                 [velk.UNHANDLED], result)
                self.assertNotIn("|", result.stdout, result)
                self.assertEqual([c for c in result.stdout
                                  if c != "\n" and (ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f)],
                                 [], result)


if __name__ == "__main__":
    unittest.main()
