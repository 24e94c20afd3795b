# SPDX-License-Identifier: Apache-2.0
"""Peers for the NTS tests: a private certificate authority, chronyd as an NTS
server, a UDP proxy that changes replies, and key-exchange servers that
misbehave.

Everything listens on loopback addresses only and stops by itself; chronyd is
stopped by the PID its Chronyd object started.
"""
import calendar
import os
import pwd
import shutil
import socket
import ssl
import struct
import subprocess
import tempfile
import time

from chrony_server import Chronyd
from peer_thread import PeerThread

CERTTOOL = shutil.which("certtool") or "/usr/bin/certtool"

ALPN = "ntske/1"


def free_tcp_port(address="127.0.0.1"):
    """A TCP port on `address` that nothing listens on right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def free_udp_port_on(addresses):
    """A UDP port free on each of `addresses` (IPv4 loopback addresses)."""
    for _ in range(50):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as first:
            first.bind((addresses[0], 0))
            port = first.getsockname()[1]
            ok = True
            for address in addresses[1:]:
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as other:
                    try:
                        other.bind((address, port))
                    except OSError:
                        ok = False
            if ok:
                return port
    raise RuntimeError(f"no UDP port free on all of {addresses}")


def wait_listening(port, address="127.0.0.1", timeout=10.0, proc=None):
    """Waits until a TCP connect to address:port succeeds."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError(f"the server ended with {proc.returncode}")
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.settimeout(0.2)
            try:
                s.connect((address, port))
                return
            except OSError:
                time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {address}:{port}")


class CertificateAuthority:
    """A CA of the test's own, made by certtool in a temporary directory that
    chronyd's user may read (the keys are test keys)."""

    def __init__(self, name="velk test CA"):
        self.dir = tempfile.mkdtemp(prefix="velk-nts-ca-")
        os.chmod(self.dir, 0o755)
        self.key = self._path("ca.key")
        self.cert = self._path("ca.pem")
        self._certtool("--generate-privkey", "--key-type=ecdsa", "--outfile", self.key)
        template = self._template("ca", [f'cn = "{name}"', "ca", "cert_signing_key",
                                         "expiration_days = 365"])
        self._certtool("--generate-self-signed", "--load-privkey", self.key,
                       "--template", template, "--outfile", self.cert)
        self._count = 0

    def _path(self, name):
        return os.path.join(self.dir, name)

    def _template(self, name, lines):
        path = self._path(name + ".tmpl")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path

    def _certtool(self, *args):
        subprocess.run([CERTTOOL, *args], check=True, capture_output=True, timeout=60)
        for name in os.listdir(self.dir):
            os.chmod(self._path(name), 0o644)

    def server(self, dns_names=(), ip_addresses=("127.0.0.1",), days=30,
               activation=None, expiration=None):
        """A server certificate and key: (cert path, key path). `activation`
        and `expiration` ("YYYY-MM-DD HH:MM:SS" UTC) take the place of `days`."""
        self._count += 1
        name = f"server{self._count}"
        key = self._path(name + ".key")
        cert = self._path(name + ".pem")
        lines = [f'cn = "{(list(dns_names) + list(ip_addresses))[0]}"',
                 "tls_www_server", "signing_key", "encryption_key"]
        lines += [f'dns_name = "{n}"' for n in dns_names]
        lines += [f'ip_address = "{a}"' for a in ip_addresses]
        if expiration is not None:
            lines += [f'activation_date = "{activation}"', f'expiration_date = "{expiration}"']
        else:
            lines.append(f"expiration_days = {days}")
        template = self._template(name, lines)
        self._certtool("--generate-privkey", "--key-type=ecdsa", "--outfile", key)
        self._certtool("--generate-certificate", "--load-privkey", key,
                       "--load-ca-certificate", self.cert, "--load-ca-privkey", self.key,
                       "--template", template, "--outfile", cert)
        return cert, key

    def not_after(self, cert):
        """The certificate's end of validity as Unix seconds."""
        out = subprocess.run([CERTTOOL, "--certificate-info", "--infile", cert],
                             check=True, capture_output=True, text=True).stdout
        # "Not After: Sun Jan 10 08:09:23 UTC 2027"
        text = next(line.split(":", 1)[1].strip() for line in out.splitlines()
                    if line.strip().startswith("Not After:"))
        return calendar.timegm(time.strptime(text, "%a %b %d %H:%M:%S UTC %Y"))

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def nts_chronyd(cert, key, address="127.0.0.1", port=None, ntsport=None,
                ntp_server=None, keys_from=None):
    """A Chronyd that is an NTS server: its key-exchange port `ntsport` (a free
    one by default) on `address`, NTP on `port`. `ntp_server` is the NTPv4
    Server record it sends; `keys_from`, another such Chronyd whose cookie keys
    it takes (the two then share cookies). Wait for the key exchange with
    wait_listening(chronyd.ntsport, address) after entering it."""
    ntsport = free_tcp_port(address) if ntsport is None else ntsport
    lines = [f"ntsserverkey {key}", f"ntsservercert {cert}", f"ntsport {ntsport}",
             # The key exchange in chronyd's own process: nothing else to stop.
             "ntsprocesses 0"]
    if ntp_server is not None:
        lines.append(f"ntsntpserver {ntp_server}")
    if address != "127.0.0.1":
        # Clients on loopback send from 127.0.0.1 to any 127.0.0.0/8 address.
        lines.append("allow 127.0.0.1")
    chronyd = Chronyd(port=port, address=address, extra_conf=lines)
    dumpdir = os.path.join(chronyd.dir, "nts")
    chronyd.add_conf(f"ntsdumpdir {dumpdir}")
    if keys_from is not None:
        os.mkdir(dumpdir)
        shutil.copy(os.path.join(keys_from.dir, "nts", "ntskeys"), dumpdir)
        chronyd.add_conf("ntsrotate 0")
        if os.geteuid() == 0:
            try:
                user = pwd.getpwnam("_chrony")
                for path in (dumpdir, os.path.join(dumpdir, "ntskeys")):
                    os.chown(path, user.pw_uid, user.pw_gid)
            except KeyError:
                pass
    chronyd.ntsport = ntsport
    return chronyd


class UdpProxy(PeerThread):
    """Forwards each datagram from a client on 127.0.0.1-ish `address`:`port`
    to `upstream` and its reply back, `delay` seconds after the reply came,
    through `change(reply)`: the reply to send, or a list of datagrams to send
    in their order. One request at a time, as a slow server takes them. Runs
    in a thread for at most `deadline` seconds."""

    def __init__(self, address, port, upstream, change, deadline=15.0, delay=0.0):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((address, port))
        super().__init__(sock, deadline)
        self.upstream = upstream
        self.change = change
        self.delay = delay
        self.forwarded = 0
        self.requests = []  # the client's datagrams, in their order

    def _serve(self):
        end = time.monotonic() + self.deadline
        while not self._stop.is_set() and time.monotonic() < end:
            self._sock.settimeout(0.1)
            try:
                data, client = self._sock.recvfrom(4096)
            except socket.timeout:
                continue
            self.requests.append(data)
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as up:
                up.settimeout(2)
                up.connect(self.upstream)
                up.send(data)
                try:
                    reply = up.recv(4096)
                except socket.timeout:
                    continue
            if self.delay:
                time.sleep(self.delay)
            changed = self.change(reply)
            for datagram in changed if isinstance(changed, list) else [changed]:
                self._sock.sendto(datagram, client)
            self.forwarded += 1


def flip(offset):
    """A change for UdpProxy: one bit of the byte at `offset` inverted."""
    def change(reply):
        changed = bytearray(reply)
        changed[offset] ^= 0x01
        return bytes(changed)
    return change


def only_reply(index, change):
    """A change for UdpProxy that changes the reply `index` (from 0) alone."""
    seen = []
    def apply(reply):
        seen.append(reply)
        return change(reply) if len(seen) == index + 1 else reply
    return apply


def kiss_of(reply, code, unique_id=None):
    """A kiss-o'-death made from the header of `reply` (stratum 0, the kiss
    code as reference identifier) with no authenticator: with a Unique
    Identifier field of `unique_id` bytes when given."""
    header = bytearray(reply[:48])
    header[1] = 0
    header[12:16] = code
    if unique_id is None:
        return bytes(header)
    return bytes(header) + struct.pack("!HH", 0x0104, 4 + len(unique_id)) + unique_id


def spoofed(reply):
    """The header of `reply` alone, an hour ahead, as anyone on the path could
    send it: a client that took it would report the hour."""
    header = bytearray(reply[:48])
    seconds = (struct.unpack_from("!I", header, 40)[0] + 3600) % (1 << 32)
    struct.pack_into("!I", header, 40, seconds)
    return bytes(header)


def first(make):
    """A change for UdpProxy: what `make` makes of the reply, then the reply."""
    return lambda reply: [make(reply), reply]


def field_body(datagram, field_type):
    """The body of the first extension field of `field_type`, with its padding."""
    at = field_offset(datagram, field_type)
    length = struct.unpack_from("!H", datagram, at - 2)[0]
    return datagram[at:at - 4 + length]


def field_offset(reply, field_type):
    """Where the body of the first extension field of `field_type` begins."""
    at = 48
    while at + 4 <= len(reply):
        kind, length = struct.unpack_from("!HH", reply, at)
        if kind == field_type:
            return at + 4
        at += length
    raise AssertionError(f"no field {field_type:#06x} in the reply")


def record(kind, body, critical=False):
    """One key-exchange record."""
    return struct.pack("!HH", kind | (0x8000 if critical else 0), len(body)) + body


class TlsKeServer(PeerThread):
    """A key-exchange server of the test: TLS 1.3 with ALPN ntske/1 on
    127.0.0.1, which answers each request with `response` (bytes) and closes.
    Serves at most `max_connections` connections within `deadline` seconds."""

    def __init__(self, cert, key, response, max_connections=1, deadline=15.0):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        super().__init__(listener, deadline)
        self.response = response
        self.requests = []
        self.max_connections = max_connections
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.minimum_version = ssl.TLSVersion.TLSv1_3
        self._context.set_alpn_protocols([ALPN])
        self._context.load_cert_chain(cert, key)

    def __exit__(self, *exc):
        # The client has had its answers: the connections left are served.
        self._thread.join(timeout=self.deadline + 5)
        self.stop()

    def _serve(self):
        end = time.monotonic() + self.deadline
        served = 0
        while served < self.max_connections and time.monotonic() < end:
            self._sock.settimeout(max(0.1, end - time.monotonic()))
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            served += 1
            try:
                conn.settimeout(5)
                with self._context.wrap_socket(conn, server_side=True) as tls:
                    request = b""
                    # The client's three records: 16 bytes.
                    while len(request) < 16:
                        chunk = tls.recv(4096)
                        if not chunk:
                            break
                        request += chunk
                    self.requests.append(request)
                    tls.sendall(self.response)
            except (OSError, ssl.SSLError):
                conn.close()
