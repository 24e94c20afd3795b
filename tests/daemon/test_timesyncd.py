# SPDX-License-Identifier: Apache-2.0
"""daemon-status against systemd-timesyncd on a private bus: the real daemon
following a loopback chronyd, in a network and mount namespace of the test's
own, as user nobody without CAP_SYS_TIME (it cannot change the clock); and
the error paths against a python-dbusmock service."""
import ctypes
import json
import os
import re
import subprocess
import tempfile
import time
import unittest

import dbus

import peers
import velk
from chrony_client import ChronyClient
from chrony_server import Chronyd, free_udp_port, stop_process
from report_text import duration_ns

# Unpacked by scripts/install-deps: Debian 12's package ships it in lib/,
# Debian 13's in usr/lib/.
TIMESYNCD = next((p for p in ("/opt/velk-timesyncd/lib/systemd/systemd-timesyncd",
                              "/opt/velk-timesyncd/usr/lib/systemd/systemd-timesyncd",
                              "/lib/systemd/systemd-timesyncd",
                              "/usr/lib/systemd/systemd-timesyncd")
                  if os.path.exists(p)), None)
TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                        "timesync_template.py")
NAME = "org.freedesktop.timesync1"
PATH = "/org/freedesktop/timesync1"
INTERFACE = "org.freedesktop.timesync1.Manager"
THRESHOLDS = ("--warning-threshold", "100ms", "--critical-threshold", "1s")
AS_NOBODY = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups")
CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000


def run(bus, *args, prefix=()):
    env = velk.clean_env(NO_COLOR="1", **bus.env())
    proc = subprocess.run([*prefix, velk.BINARY, "daemon-status", *args], env=env,
                          capture_output=True, text=True, timeout=60)
    return velk.Result(proc.returncode, proc.stdout, proc.stderr)


def private_namespaces(config_dir):
    """This process, and what it starts from now on, in a network namespace
    of its own (its loopback only) and a mount namespace in which
    /etc/systemd is `config_dir`."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET | CLONE_NEWNS) != 0:
        raise OSError(ctypes.get_errno(), "unshare")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["mount", "--bind", config_dir, "/etc/systemd"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


@unittest.skipUnless(os.geteuid() == 0, "namespaces of its own need root")
class RealTimesyncd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if TIMESYNCD is None:
            raise AssertionError("systemd-timesyncd missing: run scripts/install-deps")
        # What _start enters is left by the class cleanups, in reverse, even
        # when a later step fails.
        cls._start()

    @classmethod
    def _start(cls):
        cls.config = cls.enterClassContext(tempfile.TemporaryDirectory())
        with open(os.path.join(cls.config, "timesyncd.conf"), "w") as f:
            f.write("[Time]\nNTP=127.0.0.1\nFallbackNTP=\n")
        os.chmod(cls.config, 0o755)
        private_namespaces(cls.config)
        # timesyncd asks port 123 only: the namespace's own.
        cls.server = cls.enterClassContext(Chronyd(port=123, stratum=8))
        cls.bus = peers.PrivateBus()
        cls.addClassCleanup(cls.bus.stop)
        # timesyncd and the check run as nobody.
        os.chmod(cls.bus.dir, 0o755)
        log = cls.enterClassContext(tempfile.TemporaryFile())
        env = {**os.environ, **cls.bus.env()}
        cls.timesyncd = subprocess.Popen(
            [*AS_NOBODY, "--bounding-set=-sys_time", "--inh-caps=-all", TIMESYNCD],
            env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        cls.addClassCleanup(stop_process, cls.timesyncd)
        end = time.monotonic() + 30
        while cls.message() is None or cls.message()[11] == 0:
            if time.monotonic() > end or cls.timesyncd.poll() is not None:
                log.seek(0)
                raise RuntimeError("timesyncd took no message:\n" + log.read().decode())
            time.sleep(0.1)

    @classmethod
    def message(cls):
        try:
            proxy = cls.bus.connection().get_object(NAME, PATH)
            return proxy.Get(INTERFACE, "NTPMessage",
                             dbus_interface="org.freedesktop.DBus.Properties")
        except dbus.DBusException:
            return None

    def test_0_auto_asks_timesyncd_when_no_chronyd_answers(self):
        # Nothing on the namespace's 127.0.0.1:323 or [::1]:323.
        result = run(self.bus, *THRESHOLDS)
        self.assertEqual((result.status, result.lines[0]), (
            0, "OK: systemd-timesyncd: system clock offset less than 100ms, 1 of 1 "
               "sources usable, following 127.0.0.1"), result)

    def test_1_following_its_server(self):
        # As the agent's user, and as timesyncd's own values say.
        m = self.message()
        result = run(self.bus, "--daemon", "timesyncd", *THRESHOLDS, "--max-age", "1m",
                     prefix=AS_NOBODY)
        offset_ns = ((m[9] - m[8]) + (m[10] - m[11])) * 500
        distance_ns = m[5] * 500 + m[6] * 1000
        self.assertEqual((result.status, result.lines[:4]), (0, [
            "OK: systemd-timesyncd: system clock offset less than 100ms, 1 of 1 "
            "sources usable, following 127.0.0.1",
            "",
            "Reference    : 127.0.0.1 (127.0.0.1)",
            f"Stratum      : {m[3] + 1}"]), result)
        self.assertEqual(duration_ns(result.lines[4].split(": ")[1]), offset_ns)
        distance = re.fullmatch(r"Root distance: (\S+) \(delay (\S+), dispersion (\S+)\)",
                                result.lines[5])
        self.assertEqual([duration_ns(g) for g in distance.groups()],
                         [distance_ns, m[5] * 1000, m[6] * 1000])
        self.assertEqual(result.lines[7:11], [
            "Leap status  : Normal", "", "Sources      : 1 of 1 usable",
            f"127.0.0.1 (127.0.0.1): selected, stratum {m[3]}, last sample "
            f"{result.lines[4].split(': ')[1]} ± {velk_micros(m[14])}"])

    def test_2_server_stopped(self):
        self.server.stop()
        last = self.message()[11] / 1e6
        time.sleep(max(0.0, last + 2.5 - time.time()))
        result = run(self.bus, "--daemon", "timesyncd", *THRESHOLDS, "--max-age", "2s")
        self.assertEqual((result.status, result.lines[0]), (
            2, "CRITICAL: systemd-timesyncd: last update more than 2s ago, "
               "following 127.0.0.1"), result)

    def test_3_auto_asks_chronyd_first(self):
        # A chronyd on the usual command port, following nothing that answers.
        dead = ("127.0.0.4", free_udp_port("127.0.0.4"))
        with ChronyClient([dead], cmdport=323) as client:
            client.wait_for({"127.0.0.4": "?"})
            result = run(self.bus, *THRESHOLDS)
        self.assertEqual((result.status, result.lines[0]),
                         (2, "CRITICAL: chronyd: not synchronised"), result)


def velk_micros(usec):
    """Microseconds in the signed-duration text form."""
    if usec == 0:
        return "0s"
    parts = [(usec // 1_000_000, "s"), (usec // 1000 % 1000, "ms"), (usec % 1000, "µs")]
    return "".join(f"{n}{u}" for n, u in parts if n)


class MockTimesync1(unittest.TestCase):
    def setUp(self):
        self.bus = peers.PrivateBus()
        self.addCleanup(self.bus.stop)

    def start(self, **parameters):
        peer = peers.Peer(self.bus, [peers.PYTHON, "-m", "dbusmock", "--system", "-t",
                                     TEMPLATE, "-p", json.dumps(parameters)],
                          name=NAME)
        self.addCleanup(peer.stop)

    def test_values_of_the_message(self):
        now = int(time.time() * 1e6)
        self.start(ServerName="time|server\nOK: forged",
                   NTPMessage=[0, 4, 4, 1, -20, 2000, 500, [71, 80, 83, 0], now - 500,
                               now + 700, now + 800, now, False, 3, 30])
        result = run(self.bus, *THRESHOLDS, "--chrony-address",
                     f"127.0.0.1:{free_udp_port()}", "--perfdata")
        line, perfdata = result.lines[0].split("|")
        self.assertEqual((result.status, line), (
            0, "OK: systemd-timesyncd: system clock offset less than 100ms, 1 of 1 "
               "sources usable, following time¦server\\x0aOK: forged"), result)
        self.assertTrue(perfdata.startswith(
            "offset=0.001s;0.1;1 sources=1;1:;1:;0;1 stratum=2 root_distance=0.0015s "
            "age="), perfdata)
        self.assertEqual(result.lines[2:6], [
            "Reference    : time¦server\\x0aOK: forged (127.0.0.1)",
            "Stratum      : 2", "Offset       : 1ms",
            "Root distance: 1ms500µs (delay 2ms, dispersion 500µs)"])
        self.assertEqual(result.lines[7:], [
            "Leap status  : Normal", "", "Sources      : 1 of 1 usable",
            "time¦server\\x0aOK: forged (127.0.0.1): selected, stratum 1, "
            "last sample 1ms ± 30µs", ""])

    def test_errors(self):
        message_type = "(uuuuittayttttbtt)"
        cases = [
            ({"types": {"NTPMessage": "s"}},
             "[org.freedesktop.DBus.Error.InvalidArgs] Property NTPMessage of "
             f"{INTERFACE} has type \"s\", expected \"{message_type}\""),
            ({"types": {"ServerName": "s", "PollIntervalUSec": "s"}},
             "[org.freedesktop.DBus.Error.InvalidArgs] Property PollIntervalUSec of "
             f"{INTERFACE} has type \"s\", expected \"t\""),
            ({"omit": ["ServerAddress"]},
             "[org.freedesktop.DBus.Error.InvalidArgs] Property ServerAddress of "
             f"{INTERFACE} is missing"),
        ]
        for parameters, text in cases:
            with self.subTest(parameters):
                bus = peers.PrivateBus()
                self.addCleanup(bus.stop)
                peer = peers.Peer(bus, [peers.PYTHON, "-m", "dbusmock", "--system", "-t",
                                        TEMPLATE, "-p", json.dumps(parameters)], name=NAME)
                result = run(bus, "--daemon", "timesyncd", *THRESHOLDS)
                peer.stop()
                velk.assert_unhandled(
                    self, result, f"error asking the time daemon: systemd-timesyncd: {text}")

    def test_neither_daemon(self):
        port = free_udp_port()
        result = run(self.bus, "--chrony-address", f"127.0.0.1:{port}", *THRESHOLDS)
        velk.assert_unhandled(
            self, result, f"error asking the time daemon: chronyd at 127.0.0.1:{port}: "
            "Connection refused (os error 111); systemd-timesyncd: "
            "[org.freedesktop.DBus.Error.ServiceUnknown] The name "
            "org.freedesktop.timesync1 was not provided by any .service files")


if __name__ == "__main__":
    unittest.main()
