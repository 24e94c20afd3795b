# SPDX-License-Identifier: Apache-2.0
"""daemon-status against a scripted chronyd command port on loopback: replies
with another sequence number first, replies shorter than their type, refusals,
and a chronyd without source names (before 4.0)."""
import socket
import struct
import time
import unittest

import velk
from peer_thread import PeerThread

THRESHOLDS = ("--warning-threshold", "100ms", "--critical-threshold", "1s")
# Reply lengths by request code, which the requests must be padded to.
LENGTHS = {33: 104, 14: 32, 15: 76, 65: 284}
REPLY_CODES = {33: 5, 14: 2, 15: 3, 65: 19}
ADDRESS = bytes([127, 0, 0, 2]) + bytes(12) + struct.pack("!HH", 1, 0)


def data_of(command, now):
    if command == 33:  # tracking: following 127.0.0.2 at stratum 3, zero floats
        return struct.pack("!I", 0x7F000002) + ADDRESS + struct.pack(
            "!HHIII", 3, 0, 0, int(now), 0) + bytes(36)
    if command == 14:
        return struct.pack("!I", 1)
    if command == 15:  # selected, stratum 2, reach 377, 5 s since its sample
        return ADDRESS + struct.pack("!hHHHHHI", 6, 2, 0, 0, 0, 0o377, 5) + bytes(12)
    return b"time.example".ljust(256, b"\0")


class ScriptedChronyd(PeerThread):
    """Answers each request on 127.0.0.1 as `script(command)` says: a list of
    (sequence offset, status, length cut) replies."""

    def __init__(self, script):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", 0))
        sock.settimeout(0.1)
        super().__init__(sock, deadline=60.0)
        self.script = script
        self.requests = []
        self.start()

    def _serve(self):
        end = time.monotonic() + self.deadline
        while not self._stop.is_set() and time.monotonic() < end:
            try:
                request, peer = self._sock.recvfrom(2000)
            except socket.timeout:
                continue
            version, _, _, _, command, attempt, sequence = struct.unpack_from(
                "!BBBBHHI", request)
            self.requests.append((command, attempt, len(request)))
            for offset, status, cut in self.script(command):
                data = data_of(command, time.time()) if status == 0 else b""
                header = struct.pack("!BBBBHHHHHHIII", 6, 2, 0, 0, command,
                                     REPLY_CODES[command] if status == 0 else 1,
                                     status, 0, 0, 0, (sequence + offset) % 2**32, 0, 0)
                reply = header + data
                self._sock.sendto(reply[:len(reply) - cut], peer)


class Protocol(unittest.TestCase):
    def ask(self, script):
        server = ScriptedChronyd(script)
        self.addCleanup(server.stop)
        result = velk.run("daemon-status", "--daemon", "chronyd", "--chrony-address",
                          f"127.0.0.1:{server.port}", *THRESHOLDS)
        return server, result

    def assert_ok(self, result, name):
        self.assertEqual((result.status, result.lines[0]), (
            0, "OK: chronyd: system clock offset less than 100ms, 1 of 1 sources usable, "
               f"following {name}"), result)
        self.assertEqual(result.lines[-2], f"{name} (127.0.0.2): selected, stratum 2, "
                                           "reach 377, last sample 0s ± 0s")

    def test_a_reply_of_another_sequence_number_is_passed_over(self):
        server, result = self.ask(lambda command: [(-1, 0, 0), (0, 0, 0)])
        self.assert_ok(result, "time.example")
        # Each request once, padded to its reply's length.
        self.assertEqual(server.requests, [(33, 0, 104), (14, 0, 32), (15, 0, 76),
                                           (65, 0, 284)])

    def test_chronyd_without_source_names(self):
        server, result = self.ask(lambda command: [(0, 3 if command == 65 else 0, 0)])
        self.assert_ok(result, "127.0.0.2")

    def test_refusals(self):
        cases = [
            (lambda command: [(0, 0, 1 if command == 15 else 0)],
             "a reply of 75 bytes, shorter than the 76 of its type"),
            (lambda command: [(0, 2 if command == 33 else 0, 0)], "not authorised"),
            (lambda command: [(0, 3 if command == 14 else 0, 0)], "invalid command"),
            (lambda command: [(0, 0, 90 if command == 33 else 0)],
             "a reply of 14 bytes, shorter than its header"),
        ]
        for script, text in cases:
            with self.subTest(text):
                server, result = self.ask(script)
                velk.assert_unhandled(
                    self, result, "error asking the time daemon: chronyd at "
                    f"127.0.0.1:{server.port}: {text}")


if __name__ == "__main__":
    unittest.main()
