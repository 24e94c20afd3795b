"""A minimal SNTP server on 127.0.0.1 that answers with the system clock.

It lets a check return OK, so that a run ends through the normal exit path.
It answers a bounded number of requests and stops by itself after a deadline.
"""
import socket
import struct
import threading
import time

NTP_TO_UNIX = 2_208_988_800


def ntp_timestamp(unix_seconds):
    seconds = int(unix_seconds)
    fraction = int((unix_seconds - seconds) * (1 << 32)) & 0xFFFFFFFF
    return ((seconds + NTP_TO_UNIX) << 32) | fraction


class SntpPeer:
    """Use as a context manager; `port` is where it listens."""

    def __init__(self, max_requests=4, deadline=60.0):
        self.max_requests = max_requests
        self.deadline = deadline
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.requests = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.sock.close()

    def _serve(self):
        end = time.monotonic() + self.deadline
        while not self._stop.is_set() and time.monotonic() < end \
                and self.requests < self.max_requests:
            try:
                data, peer = self.sock.recvfrom(512)
            except socket.timeout:
                continue
            if len(data) < 48:
                continue
            self.requests += 1
            received = ntp_timestamp(time.time())
            originate = data[40:48]
            reply = struct.pack("!BBbbII4sQ8sQQ",
                                (0 << 6) | (4 << 3) | 4,  # no leap, v4, server
                                2, 6, -20, 0, 0, b"\x7f\x00\x00\x01",
                                received, originate, received,
                                ntp_timestamp(time.time()))
            self.sock.sendto(reply, peer)
