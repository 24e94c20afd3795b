# SPDX-License-Identifier: Apache-2.0
"""A real NTP server on loopback: chronyd with a configuration of the test's own.

chronyd serves its local clock (the system clock) at stratum 10, on a loopback
address (127.0.0.1, 127.0.0.2, ..., ::1) to loopback clients. It runs with
-x, so it never adjusts the machine's clock, has no command socket, and keeps
its pid file and drift file in a temporary directory. It is stopped by the PID
this module started.
"""
import os
import pwd
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

CHRONYD = shutil.which("chronyd") or "/usr/sbin/chronyd"


def family(address):
    """The socket family of a loopback address: 127.0.0.1 or ::1."""
    return socket.AF_INET6 if ":" in address else socket.AF_INET


def free_udp_port(address="127.0.0.1"):
    """A UDP port on `address` that nothing is bound to right now."""
    with socket.socket(family(address), socket.SOCK_DGRAM) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def port_taken(port, address="127.0.0.1"):
    """Whether binding address:port without SO_REUSEPORT fails.

    chronyd binds with SO_REUSEPORT and would share a port silently with
    another server that did too; a plain bind sees every holder."""
    with socket.socket(family(address), socket.SOCK_DGRAM) as s:
        try:
            s.bind((address, port))
        except OSError:
            return True
        return False


def probe(port, address="127.0.0.1", timeout=0.2):
    """One client request to address:port; the reply or None."""
    with socket.socket(family(address), socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        s.connect((address, port))
        request = bytearray(48)
        request[0] = 0x23
        struct.pack_into("!Q", request, 40, 1)
        try:
            s.send(request)
            return s.recv(100)
        except OSError:
            return None


class Chronyd:
    """chronyd on address:port (address 127.0.0.1 or ::1) while the context
    is open. `extra_conf`: more lines of chrony.conf, after the usual ones."""

    def __init__(self, port=None, address="127.0.0.1", extra_conf=(), stratum=10,
                 env=None):
        self.dir = tempfile.mkdtemp(prefix="velk-chronyd-")
        self.address = address
        self.port = free_udp_port(address) if port is None else port
        self.conf = os.path.join(self.dir, "chrony.conf")
        self.log = os.path.join(self.dir, "chronyd.log")
        self.pidfile = os.path.join(self.dir, "chronyd.pid")
        # A client of 127.0.0.2 sends from 127.0.0.1, the loopback's own
        # source address.
        clients = address if family(address) == socket.AF_INET6 else "127.0.0.0/8"
        with open(self.conf, "w") as f:
            f.write(f"port {self.port}\n"
                    f"bindaddress {address}\n"
                    f"allow {clients}\n"
                    f"local stratum {stratum}\n"
                    "cmdport 0\n"
                    "bindcmdaddress /\n"
                    f"pidfile {self.pidfile}\n"
                    f"driftfile {os.path.join(self.dir, 'chrony.drift')}\n")
        for line in extra_conf:
            self.add_conf(line)
        give_to_chronyd(self.dir)
        self.env = env
        self.proc = None

    def add_conf(self, line):
        """One more line of chrony.conf, before the context is entered."""
        with open(self.conf, "a") as f:
            f.write(line + "\n")

    def __enter__(self):
        if port_taken(self.port, self.address):
            shutil.rmtree(self.dir, ignore_errors=True)
            raise RuntimeError(f"UDP port {self.port} is taken; not starting chronyd")
        ip_version = "-6" if family(self.address) == socket.AF_INET6 else "-4"
        argv = [CHRONYD, ip_version, "-x", "-d", "-f", self.conf]
        if os.geteuid() != 0:
            # With -x on a high port it needs no privilege, but it starts as
            # a user other than root only with -U.
            argv.append("-U")
        with open(self.log, "w") as log:
            self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT, env=self.env)
        try:
            self._wait_ready()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def _wait_ready(self):
        end = time.monotonic() + 10
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                raise RuntimeError(f"chronyd exited with {self.proc.returncode}:\n"
                                   + self.log_text())
            reply = probe(self.port, self.address)
            # Synchronized: leap indicator not 3, a server-mode reply.
            if reply and len(reply) >= 48 and reply[0] >> 6 != 3 and reply[0] & 7 == 4:
                return
            time.sleep(0.05)
        raise RuntimeError("chronyd did not answer in time:\n" + self.log_text())

    def log_text(self):
        with open(self.log) as f:
            return f.read()

    def stop(self):
        """SIGTERM to the chronyd this object started, SIGKILL if it lingers."""
        stop_process(self.proc)


def give_to_chronyd(directory):
    """As root chronyd drops to its own user, which must write its files."""
    if os.geteuid() == 0:
        try:
            user = pwd.getpwnam("_chrony")
            os.chown(directory, user.pw_uid, user.pw_gid)
        except KeyError:
            pass


def stop_process(proc):
    """SIGTERM to a process the caller started, SIGKILL if it lingers."""
    if proc is None or proc.poll() is not None:
        return
    os.kill(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout=5)
