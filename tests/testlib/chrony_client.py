# SPDX-License-Identifier: Apache-2.0
"""A chronyd client of loopback servers with a command port, for daemon-status.

It runs with -x (it never touches the system clock), serves no NTP (port 0)
and answers monitoring commands on 127.0.0.1 at a port of its own. `chronyc`
reads the same daemon for the tests' comparisons. Stopped by its PID.
"""
import os
import shutil
import subprocess
import tempfile
import time

from chrony_server import CHRONYD, free_udp_port, give_to_chronyd, stop_process

CHRONYC = shutil.which("chronyc") or "/usr/bin/chronyc"


class ChronyClient:
    """chronyd following `servers` ((address, port) pairs) while open."""

    def __init__(self, servers, extra_conf=(), command_on_ipv6=False, cmdport=None):
        self.dir = tempfile.mkdtemp(prefix="velk-chrony-client-")
        self.cmdport = free_udp_port("127.0.0.1") if cmdport is None else cmdport
        self.conf = os.path.join(self.dir, "chrony.conf")
        self.log = os.path.join(self.dir, "chronyd.log")
        # 16 s between polls after the first burst: the tests compare the
        # check's values with chronyc's between two updates.
        # With command_on_ipv6 it answers on [::1] at the same port too.
        self.command_on_ipv6 = command_on_ipv6
        lines = ["port 0", "bindcmdaddress 127.0.0.1", f"cmdport {self.cmdport}",
                 f"pidfile {os.path.join(self.dir, 'chronyd.pid')}"]
        lines += [f"server {a} port {p} iburst minpoll 4 maxpoll 4" for a, p in servers]
        if command_on_ipv6:
            lines.append("bindcmdaddress ::1")
        lines += list(extra_conf)
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        give_to_chronyd(self.dir)
        self.proc = None

    @property
    def address(self):
        return f"127.0.0.1:{self.cmdport}"

    def __enter__(self):
        argv = [CHRONYD, *([] if self.command_on_ipv6 else ["-4"]), "-x", "-d",
                "-f", self.conf]
        if os.geteuid() != 0:
            argv.append("-U")
        with open(self.log, "w") as log:
            self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT)
        return self

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def stop(self):
        stop_process(self.proc)

    def chronyc(self, *command):
        """chronyc -c's rows for `command`, each split at its commas."""
        out = subprocess.run([CHRONYC, "-c", "-n", "-h", "127.0.0.1", "-p",
                              str(self.cmdport), *command],
                             capture_output=True, text=True, timeout=10)
        if out.returncode != 0:
            return []
        return [line.split(",") for line in out.stdout.splitlines()]

    def wait_for(self, states, timeout=40):
        """Until the sources' state characters (by name) are `states`."""
        end = time.monotonic() + timeout
        seen = None
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                raise RuntimeError(f"chronyd exited:\n{open(self.log).read()}")
            seen = {row[2]: row[1] for row in self.chronyc("sources")}
            if seen == states:
                return
            time.sleep(0.2)
        raise RuntimeError(f"sources stayed {seen}, not {states}:\n"
                           + open(self.log).read())
