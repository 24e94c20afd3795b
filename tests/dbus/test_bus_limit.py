# SPDX-License-Identifier: Apache-2.0
"""The connection to the system bus, handshake included, has a limit of 25 s:
rtc-drift against buses that accept the connection and never answer."""
import concurrent.futures
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import peers
import test_rtc_drift as rtc
import velk

LIMIT = 25  # seconds: the handshake's limit
BOUND = 40  # seconds: every run must have ended by itself by then


class StoppedDaemon:
    """The tests' private dbus-daemon, stopped with SIGSTOP: the kernel still
    queues connections on its socket, and nobody answers them."""

    def __init__(self):
        self.bus = peers.PrivateBus()
        os.kill(self.bus.pid, signal.SIGSTOP)

    def env(self):
        return self.bus.env()

    def stop(self):
        os.kill(self.bus.pid, signal.SIGCONT)
        self.bus.stop()


class SilentSocket:
    """A unix socket of the test's own that accepts every connection. With
    `authenticate`, it also accepts the client's authentication, and then
    answers nothing, Hello included."""

    def __init__(self, authenticate=False):
        self.authenticate = authenticate
        self.dir = tempfile.mkdtemp(prefix="vd", dir="/tmp")
        self.path = os.path.join(self.dir, "bus")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(4)
        self.connections = []
        self.thread = threading.Thread(target=self._serve)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return  # stop() shut the listener down
            self.connections.append(connection)
            if self.authenticate:
                self._accept_authentication(connection)

    @staticmethod
    def _accept_authentication(connection):
        """Answers the client's authentication; what it sent after it (the
        start of Hello), or None if it went away."""
        # The client sends its AUTH, NEGOTIATE_UNIX_FD and BEGIN lines at once.
        received = b""
        while b"BEGIN\r\n" not in received:
            chunk = connection.recv(4096)
            if not chunk:
                return None
            received += chunk
        # sd-bus sends AUTH EXTERNAL without its data, and then the data
        # (none: the kernel tells the uid) for a DATA line of the server.
        reply = b"OK " + b"0123456789abcdef" * 2 + b"\r\n"
        if b"\r\nDATA\r\n" in received:
            reply = b"DATA\r\n" + reply
        if b"NEGOTIATE_UNIX_FD\r\n" in received:
            reply += b"AGREE_UNIX_FD\r\n"
        connection.sendall(reply)
        return received.split(b"BEGIN\r\n", 1)[1]

    def env(self):
        return {"DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={self.path}"}

    def stop(self):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.thread.join(timeout=10)
        self.listener.close()
        for connection in self.connections:
            connection.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def timed_rtc_drift(env):
    """(result, seconds), or (None, seconds) for a run that had to be killed."""
    started = time.monotonic()
    try:
        result = velk.run("rtc-drift", "--warning-threshold", "2s",
                          "--critical-threshold", "5s", env=env, timeout=BOUND)
    except subprocess.TimeoutExpired:
        result = None
    return result, time.monotonic() - started


class HandshakeLimitTest(unittest.TestCase):
    maxDiff = None

    # (name, peer, extra environment)
    CASES = [
        ("a stopped bus daemon", StoppedDaemon, {}),
        ("a socket that accepts and never answers", SilentSocket, {}),
        # Hello is a method call: the limit holds whatever limit those have.
        ("a socket that accepts the authentication and never answers Hello, "
         "with a method-call limit of 120 s",
         lambda: SilentSocket(authenticate=True),
         {"SYSTEMD_BUS_TIMEOUT": "120"}),
    ]

    def test_no_answer_ends_at_the_limit(self):
        started = []
        try:
            for _, make_peer, _ in self.CASES:
                started.append(make_peer())
            # All at once: each run waits out the whole limit.
            with concurrent.futures.ThreadPoolExecutor(len(self.CASES)) as pool:
                runs = [pool.submit(timed_rtc_drift,
                                    velk.clean_env(NO_COLOR="1", **peer.env(),
                                                   **extra))
                        for peer, (_, _, extra) in zip(started, self.CASES)]
                outcomes = [run.result() for run in runs]
        finally:
            for peer in started:
                peer.stop()
        for (name, _, _), (result, seconds) in zip(self.CASES, outcomes):
            with self.subTest(name):
                self.assertIsNotNone(result, f"still running after {BOUND} s")
                self.assertEqual(result.lines, [rtc.NO_BUS], result)
                self.assertEqual(result.status, 3, result)
                self.assertEqual(result.stderr, "", result)
                # It gave the bus the whole limit (and ended by itself
                # before BOUND, or result would be None).
                self.assertGreaterEqual(seconds, LIMIT, result)


if __name__ == "__main__":
    unittest.main()
