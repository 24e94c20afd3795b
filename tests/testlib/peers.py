# SPDX-License-Identifier: Apache-2.0
"""Real D-Bus peers for rtc-drift: the tests and scripts/demo.

A private dbus-daemon plays the system bus; on it run either the host's
systemd-timedated or a python-dbusmock service built from timedate_template.py.
Every helper stops exactly the processes it started, by PID.
"""
import json
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time

import dbus

PYTHON = "/usr/bin/python3"
DBUS_DAEMON = "/usr/bin/dbus-daemon"
TIMEDATED = "/lib/systemd/systemd-timedated"
TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                        "timedate_template.py")
TIMEDATE_NAME = "org.freedesktop.timedate1"
TIMEDATE_PATH = "/org/freedesktop/timedate1"
MOCK_IFACE = "org.freedesktop.DBus.Mock"
BUS_NAME = "org.freedesktop.DBus"
BUS_PATH = "/org/freedesktop/DBus"

# A policy that lets anyone connect, own any name and call anything.
ALLOW_ALL = """
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
"""

CONFIG = """<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>{auth}</auth>
  <policy context="default">{policy}
  </policy>
</busconfig>
"""


def deny_current_user_policy():
    """ALLOW_ALL, except that the user running the tests may not connect."""
    user = pwd.getpwuid(os.getuid()).pw_name
    return ALLOW_ALL + f'    <deny user="{user}"/>\n'


def _wait_until(predicate, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


def _pid_gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    # A zombie that its new parent has not reaped yet has stopped too.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class PrivateBus:
    """A dbus-daemon of type system on a unix socket in a short temp dir."""

    def __init__(self, auth="EXTERNAL", policy=ALLOW_ALL):
        # Short: a unix socket path must stay under 108 bytes.
        self.dir = tempfile.mkdtemp(prefix="vd", dir="/tmp")
        self.socket = os.path.join(self.dir, "bus")
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(CONFIG.format(socket=self.socket, auth=auth,
                                  policy=policy))
        out_path = os.path.join(self.dir, "out")
        with open(out_path, "w") as out:
            # The forked daemon keeps no pipe open: it prints into a file.
            subprocess.run([DBUS_DAEMON, f"--config-file={config}", "--fork",
                            "--print-address=1", "--print-pid=1"],
                           stdout=out, stdin=subprocess.DEVNULL, check=True,
                           timeout=30)
        with open(out_path) as f:
            lines = f.read().split()
        self.address, self.pid = lines[0], int(lines[1])
        self._connection = None

    def connection(self):
        """A client connection of the test itself (only on an open bus)."""
        if self._connection is None:
            self._connection = dbus.bus.BusConnection(self.address)
        return self._connection

    def name_owned(self, name=TIMEDATE_NAME):
        return self.connection().name_has_owner(name)

    def env(self):
        return {"DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={self.socket}"}

    def stop(self):
        if self._connection is not None:
            self._connection.close()
            self._connection = None
        os.kill(self.pid, signal.SIGTERM)
        _wait_until(lambda: _pid_gone(self.pid), f"dbus-daemon {self.pid}")
        shutil.rmtree(self.dir, ignore_errors=True)


class Peer:
    """A service process on a private bus that owns `name`."""

    def __init__(self, bus, argv, extra_env=None, name=TIMEDATE_NAME):
        self.bus = bus
        self.name = name
        env = dict(os.environ)
        env.update(bus.env())
        env.update(extra_env or {})
        # A file, not a pipe: nobody reads it while the peer runs.
        self.log = tempfile.TemporaryFile(dir=bus.dir)
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=self.log)

        def ready():
            if self.proc.poll() is not None:
                self.log.seek(0)
                raise AssertionError(
                    f"{argv[0]} ended with {self.proc.returncode}: "
                    f"{self.log.read().decode(errors='replace')}")
            return bus.name_owned(name)

        try:
            _wait_until(ready, f"{name} on the bus")
        except BaseException:  # also a peer that never came up is stopped
            self.proc.kill()
            self.proc.wait()
            self.log.close()
            raise

    def calls(self):
        """The mock's call log: (method name, arguments) in call order."""
        proxy = self.bus.connection().get_object(TIMEDATE_NAME, TIMEDATE_PATH)
        log = proxy.GetCalls(dbus_interface=MOCK_IFACE)
        return [(str(name), [str(a) for a in args]) for _, name, args in log]

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        _wait_until(lambda: not self.bus.name_owned(self.name),
                    f"{self.name} to be released")


def start_mock(bus, **parameters):
    """The project's timedate1 mock, configured by the template's parameters."""
    mock = Peer(bus, [PYTHON, "-m", "dbusmock", "--system", "-t", TEMPLATE,
                      "-p", json.dumps(parameters)])
    # dbusmock owns the name before it loads the template; a call answered
    # means that the template is loaded and the mock serves.
    mock.calls()
    return mock


def start_timedated(bus):
    """The host's systemd-timedated. Without NTP services to look up, its
    GetAll needs nothing but the clocks."""
    return Peer(bus, [TIMEDATED], {"SYSTEMD_TIMEDATED_NTP_SERVICES": ""})


class Monitor:
    """dbus-monitor on the private bus: every method call made while it runs.

    Use as a context manager; calls() afterwards lists (sender, member,
    arguments) of each method call in bus order.
    """

    def __init__(self, bus):
        self.bus = bus

    def __enter__(self):
        self.out = tempfile.NamedTemporaryFile(dir=self.bus.dir, mode="w+")
        self.proc = subprocess.Popen(
            ["/usr/bin/dbus-monitor", "--address", self.bus.address, "--monitor"],
            stdin=subprocess.DEVNULL, stdout=self.out,
            stderr=subprocess.STDOUT)
        # It has become a monitor once it has lost its own unique name.
        _wait_until(lambda: "member=NameLost" in self._text(),
                    "dbus-monitor to attach")
        return self

    def _text(self):
        with open(self.out.name) as f:
            return f.read()

    def __exit__(self, *exc):
        # The bus hands the monitor each message as it dispatches it: once a
        # call the test makes now has come through, so has every call the bus
        # answered before. That call and what follows it are left out.
        connection = self.bus.connection()
        marker = f"sender={connection.get_unique_name()} -> destination={BUS_NAME}"
        try:
            if exc[0] is None:
                connection.get_object(BUS_NAME, BUS_PATH).GetId(dbus_interface=BUS_NAME)
                _wait_until(lambda: marker in self._text(), "dbus-monitor to catch up")
        finally:
            self.proc.terminate()
            self.proc.wait(timeout=10)
            text = self._text()
            self.out.close()
        if marker in text:
            text = text[:text.rfind("\n", 0, text.index(marker)) + 1]
        self.text = text

    def calls(self):
        calls = []
        current = None  # the arguments of the method call being read
        for line in self.text.splitlines():
            if line.startswith("method call "):
                fields = dict(f.split("=", 1) for f in
                              line.replace(";", "").split() if "=" in f)
                current = []
                calls.append((fields["sender"], fields["member"], current))
            elif not line.startswith(" "):
                current = None  # a signal, reply or error
            elif line.startswith("   string ") and current is not None:
                current.append(line[len("   string "):].strip('"'))
        return calls
