# SPDX-License-Identifier: Apache-2.0
"""An NTP server that answers as a test tells it to.

It sends the replies a real server will not: refused fields, kiss codes, cut
or padded datagrams, silence, lost requests, a reply from another port first,
late or duplicated replies, a negative round-trip delay, timestamps of the era that begins in 2036, a clock ahead or
behind by a chosen amount. It listens on a loopback address only, handles a
bounded number of requests and stops by itself after a deadline.

Use it in a test as a context manager:

    with ScriptedServer(Scenario(stratum=16)) as server:
        run(..., f"127.0.0.1:{server.port}", ...)
    server.requests  # what it received

or from in_netns.py inside a network namespace of the test's own.
"""
import dataclasses
import socket
import struct
import time

from peer_thread import PeerThread

NTP_TO_UNIX = 2_208_988_800
UNITS_PER_SECOND = 1 << 32
NANOS_PER_SECOND = 1_000_000_000


def ntp_units_of_unix_ns(unix_ns):
    """A Unix time in nanoseconds as a 64-bit NTP timestamp (wrapped)."""
    seconds, nanos = divmod(unix_ns, NANOS_PER_SECOND)
    fraction = (nanos << 32) // NANOS_PER_SECOND
    return (((seconds + NTP_TO_UNIX) % UNITS_PER_SECOND) << 32) | fraction


def unix_ns_of_ntp_units(units):
    """A 64-bit NTP timestamp in the era of 1900 as Unix nanoseconds."""
    seconds, fraction = divmod(units, UNITS_PER_SECOND)
    return (seconds - NTP_TO_UNIX) * NANOS_PER_SECOND + \
        (fraction * NANOS_PER_SECOND >> 32)


@dataclasses.dataclass
class Scenario:
    """How the server answers each request."""
    leap: int = 0
    version: int = 4
    mode: int = 4
    stratum: int = 2
    # NTP short format, units of 2^-16 s: a root distance of 9.765625 ms.
    root_delay: int = 0x100
    root_dispersion: int = 0x200
    reference_id: bytes = b"\xc0\x00\x02\x01"
    # "echo" copies the request's transmit timestamp, "zero" sends zeros,
    # "one-unit-off" echoes it plus 2^-32 s.
    originate: str = "echo"
    # The server's clock against the system clock, in nanoseconds. The receive
    # timestamp is the request's transmit timestamp plus this, so the way to
    # the server drops out of the offset; the transmit timestamp is the time
    # of sending plus this. The client then measures `ahead_ns` less half the
    # time the reply takes back.
    ahead_ns: int = 0
    # Datagram length: shorter cuts the packet, longer pads it with 0xee.
    length: int = 48
    delay: float = 0.0      # seconds before the reply goes out
    silent: bool = False    # never answer
    # Before the real reply, send one from another port whose clock is an
    # hour further ahead: a client that took it would report a huge offset.
    spoof_first: bool = False
    # Leave this many requests unanswered first, as a lossy path would.
    drop_first: int = 0
    # Send every reply twice, as a path that duplicates datagrams would.
    duplicate: bool = False
    # The time the reply claims between receive and transmit, in nanoseconds
    # (None: the time it really took): a claim longer than the round trip
    # makes the delay the client computes negative.
    hold_ns: int = None

    def to_json(self):
        d = dataclasses.asdict(self)
        d["reference_id"] = self.reference_id.hex()
        return d

    @classmethod
    def from_json(cls, d):
        d = dict(d)
        d["reference_id"] = bytes.fromhex(d["reference_id"])
        return cls(**d)


@dataclasses.dataclass
class Request:
    """One datagram the server received."""
    data: bytes
    source: tuple
    received_ns: int

    @property
    def transmit_units(self):
        return struct.unpack_from("!Q", self.data, 40)[0] if len(self.data) >= 48 else None


def build_reply(scenario, request, send_ns, ahead_ns=None):
    """The reply datagram to `request`, as sent at Unix time `send_ns`."""
    ahead_ns = scenario.ahead_ns if ahead_ns is None else ahead_ns
    ahead_units = (ahead_ns << 32) // NANOS_PER_SECOND
    t1 = struct.unpack_from("!Q", request.ljust(48, b"\0"), 40)[0]
    originate = {"echo": t1, "zero": 0, "one-unit-off": (t1 + 1) % (1 << 64)}[scenario.originate]
    receive = (t1 + ahead_units) % (1 << 64)
    transmit = (ntp_units_of_unix_ns(send_ns) + ahead_units) % (1 << 64)
    if scenario.hold_ns is not None:
        transmit = (receive + (scenario.hold_ns << 32) // NANOS_PER_SECOND) % (1 << 64)
    reference = (ntp_units_of_unix_ns(send_ns) - (16 << 32)) % (1 << 64)
    first = (scenario.leap & 3) << 6 | (scenario.version & 7) << 3 | (scenario.mode & 7)
    packet = struct.pack("!BBbbII4sQQQQ", first, scenario.stratum, 6, -20,
                         scenario.root_delay, scenario.root_dispersion, scenario.reference_id[:4].ljust(4, b"\0"),
                         reference, originate, receive, transmit)
    if scenario.length <= len(packet):
        return packet[:scenario.length]
    return packet + b"\xee" * (scenario.length - len(packet))


def socket_address(address, port):
    """The bind address of `address`, which may be an IPv6 address with a
    zone ("fe80::1%lo"): Python takes the zone as the fourth item only."""
    host, _, zone = address.partition("%")
    if zone:
        return (host, port, 0, socket.if_nametoindex(zone))
    return (address, port)


class ScriptedServer(PeerThread):
    """Serves `scenario` on the loopback `address` (127.0.0.1, ::1, ..., or an
    IPv6 address with its zone such as fe80::1%lo) in a thread, for at most
    `max_requests` requests and `deadline` seconds."""

    def __init__(self, scenario, max_requests=1, deadline=15.0, port=0,
                 address="127.0.0.1"):
        self._family = socket.AF_INET6 if ":" in address else socket.AF_INET
        sock = socket.socket(self._family, socket.SOCK_DGRAM)
        sock.bind(socket_address(address, port))
        super().__init__(sock, deadline)
        self.scenario = scenario
        self.max_requests = max_requests
        self.address = address
        self.requests = []
        self.replies_sent = 0

    def _serve(self):
        end = time.monotonic() + self.deadline
        while len(self.requests) < self.max_requests and not self._stop.is_set():
            left = end - time.monotonic()
            if left <= 0:
                return
            self._sock.settimeout(min(left, 0.1))
            try:
                data, source = self._sock.recvfrom(2048)
            except socket.timeout:
                continue
            self.requests.append(Request(data, source, time.time_ns()))
            self._answer(data, source)

    def _answer(self, data, source):
        s = self.scenario
        if s.silent or len(self.requests) <= s.drop_first:
            return
        if s.spoof_first:
            with socket.socket(self._family, socket.SOCK_DGRAM) as other:
                other.bind(socket_address(self.address, 0))
                other.sendto(build_reply(s, data, time.time_ns(),
                                         s.ahead_ns + 3600 * NANOS_PER_SECOND), source)
            time.sleep(0.05)
        if s.delay:
            time.sleep(s.delay)
        reply = build_reply(s, data, time.time_ns())
        for _ in range(2 if s.duplicate else 1):
            self._sock.sendto(reply, source)
        self.replies_sent += 1

