# SPDX-License-Identifier: Apache-2.0
"""rtc-drift end to end: the built binary against real peers on a private bus."""
import ctypes
import datetime
import os
import shutil
import socket
import tempfile
import time
import unittest

import peers
import velk
from report_text import date_time_ns

BASE = 1_700_000_000_000_000  # 2023-11-14 22:13:20 UTC, in microseconds
NO_BUS = "UNKNOWN: No system D-Bus connection could be established"
ABOVE = "UNKNOWN: Warning threshold is above critical threshold"


def btime():
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("btime "):
                return int(line.split()[1])
    raise AssertionError("no btime in /proc/stat")


def sysinfo_uptime():
    libc = ctypes.CDLL(None, use_errno=True)
    buf = ctypes.create_string_buffer(512)  # struct sysinfo; uptime comes first
    if libc.sysinfo(buf) != 0:
        raise OSError(ctypes.get_errno(), "sysinfo")
    return ctypes.c_long.from_buffer(buf).value


def date_time_text(unix_seconds):
    t = datetime.datetime.fromtimestamp(unix_seconds, datetime.timezone.utc)
    return f"{t:%Y-%m-%d} {t.hour}:{t:%M:%S}.0 +00:00:00"


def uptime_text(seconds):
    parts = [(seconds // 86400, "d"), (seconds % 86400 // 3600, "h"),
             (seconds % 3600 // 60, "m"), (seconds % 60, "s")]
    return " ".join(f"{v}{u}" for v, u in parts if v) or "0s"


def rtc_drift(warning_threshold, critical_threshold, env, *more):
    return velk.run("rtc-drift", "--warning-threshold", warning_threshold,
                    "--critical-threshold", critical_threshold, *more, env=env)


class Machine:
    """Boot time and uptime of this machine around one run."""

    def __enter__(self):
        self.btime_before, self.uptime_before = btime(), sysinfo_uptime()
        return self

    def __exit__(self, *exc):
        self.btime_after, self.uptime_after = btime(), sysinfo_uptime()

    def tail_lines(self):
        """Every acceptable "Boot time: " and "Uptime: " line."""
        boots = {"Boot time: " + date_time_text(b)
                 for b in range(self.btime_before, self.btime_after + 1)}
        uptimes = {"Uptime: " + uptime_text(u)
                   for u in range(self.uptime_before, self.uptime_after + 1)}
        return boots, uptimes


class Case(unittest.TestCase):
    maxDiff = None

    def assert_report(self, result, machine, head, status):
        """head: the report's first seven lines; the boot time and uptime
        lines come from the machine."""
        lines = result.lines
        self.assertEqual(lines[:7], head, result)
        self.assertEqual(len(lines), 10, result)
        boots, uptimes = machine.tail_lines()
        self.assertIn(lines[7], boots, result)
        self.assertIn(lines[8], uptimes, result)
        self.assertEqual(lines[9], "", result)
        self.assertEqual(result.status, status, result)
        self.assertEqual(result.stderr, "", result)


def head(status_line, system, rtc, difference):
    return [status_line, "", f"System time: {system}", f"RTC    time: {rtc}",
            "", f"Difference : {difference}", ""]


def ok(t):
    return f"OK: System time and RTC time differ by less than {t}"


def warning(t):
    return f"WARNING: System time and RTC time differ by more than {t}"


def critical(t):
    return f"CRITICAL: System time and RTC time differ by more than {t}"


T20 = "2023-11-14 22:13:20.0 +00:00:00"  # BASE as printed

# (name, TimeUSec, RTCTimeUSec, warning, critical, first seven lines, status)
REPORT_CASES = [
    ("exactly at the warning threshold", BASE + 2_000_000, BASE, "2s", "5s",
     head(ok("2s"), "2023-11-14 22:13:22.0 +00:00:00", T20, "2s"), 0),
    ("exactly at the critical threshold", BASE + 5_000_000, BASE, "2s", "5s",
     head(warning("2s"), "2023-11-14 22:13:25.0 +00:00:00", T20, "5s"), 1),
    ("just above the critical threshold", BASE + 5_000_001, BASE, "2s", "5s",
     head(critical("5s"), "2023-11-14 22:13:25.000001 +00:00:00", T20,
          "5s1µs"), 2),
    ("negative difference", BASE, BASE + 3_000_000, "2s", "5s",
     head(warning("2s"), T20, "2023-11-14 22:13:23.0 +00:00:00", "-3s"), 1),
    ("RTC 3s ahead, thresholds 1s and 2s", BASE, BASE + 3_000_000, "1s", "2s",
     head(critical("2s"), T20, "2023-11-14 22:13:23.0 +00:00:00", "-3s"), 2),
    ("equal thresholds, 5.001s", BASE + 5_001_000, BASE, "5s", "5s",
     head(critical("5s"), "2023-11-14 22:13:25.001 +00:00:00", T20, "5s1ms"),
     2),
    ("equal thresholds, exactly 5s", BASE, BASE + 5_000_000, "5s", "5s",
     head(ok("5s"), T20, "2023-11-14 22:13:25.0 +00:00:00", "-5s"), 0),
    ("zero thresholds, equal values", BASE + 123_456, BASE + 123_456, "0s",
     "0s", head(ok("0s"), "2023-11-14 22:13:20.123456 +00:00:00",
                "2023-11-14 22:13:20.123456 +00:00:00", "0s"), 0),
    ("zero thresholds, 1µs apart", BASE + 1, BASE, "0s", "0s",
     head(critical("0s"), "2023-11-14 22:13:20.000001 +00:00:00", T20, "1µs"),
     2),
    ("RTC 250µs ahead", BASE, BASE + 250, "1s", "2s",
     head(ok("1s"), T20, "2023-11-14 22:13:20.00025 +00:00:00", "-250µs"), 0),
    ("system 1.5s ahead", BASE + 1_500_000, BASE, "1s", "2s",
     head(warning("1s"), "2023-11-14 22:13:21.5 +00:00:00", T20, "1s500ms"),
     1),
    ("millisecond thresholds", BASE + 750_000, BASE, "500ms", "1s",
     head(warning("500ms"), "2023-11-14 22:13:20.75 +00:00:00", T20,
          "750ms"), 1),
    ("minute thresholds", BASE + 90_000_000, BASE, "1m30s", "2m",
     head(ok("1m30s"), "2023-11-14 22:14:50.0 +00:00:00", T20, "1m30s"), 0),
    ("an RTC at the epoch", BASE + 123_456, 0, "1s", "2s",
     head(critical("2s"), "2023-11-14 22:13:20.123456 +00:00:00",
          "1970-01-01 0:00:00.0 +00:00:00", "19675d22h13m20s123ms456µs"), 2),
    ("the last representable microsecond", 253_402_300_799_999_999, 0, "1s",
     "2s", head(critical("2s"), "9999-12-31 23:59:59.999999 +00:00:00",
                "1970-01-01 0:00:00.0 +00:00:00",
                "2932896d23h59m59s999ms999µs"), 2),
]


# With --perfdata: (name, TimeUSec, RTCTimeUSec, warning, critical, first
# seven lines, status). Only the status line differs from a run without it.
PERFDATA_CASES = [
    ("OK, RTC 250µs ahead", BASE, BASE + 250, "1s", "2s",
     head(ok("1s") + "|drift=-0.00025s;1;2", T20,
          "2023-11-14 22:13:20.00025 +00:00:00", "-250µs"), 0),
    ("OK, zero thresholds, equal values", BASE, BASE, "0s", "0s",
     head(ok("0s") + "|drift=0s;0;0", T20, T20, "0s"), 0),
    ("WARNING, system 1.5s ahead, sub-second thresholds", BASE + 1_500_000,
     BASE, "1.25s", "1m 0.5s",
     head(warning("1s250ms") + "|drift=1.5s;1.25;60.5",
          "2023-11-14 22:13:21.5 +00:00:00", T20, "1s500ms"), 1),
    ("WARNING, exactly at the critical threshold", BASE, BASE + 5_000_000,
     "2s", "5s",
     head(warning("2s") + "|drift=-5s;2;5", T20,
          "2023-11-14 22:13:25.0 +00:00:00", "-5s"), 1),
    ("CRITICAL, an RTC at the epoch", BASE + 123_456, 0, "500ms", "1m30s",
     head(critical("1m30s") + "|drift=1700000000.123456s;0.5;90",
          "2023-11-14 22:13:20.123456 +00:00:00",
          "1970-01-01 0:00:00.0 +00:00:00", "19675d22h13m20s123ms456µs"), 2),
    ("CRITICAL, 1µs apart", BASE + 1, BASE, "0s", "0s",
     head(critical("0s") + "|drift=0.000001s;0;0",
          "2023-11-14 22:13:20.000001 +00:00:00", T20, "1µs"), 2),
]


class BusCase(Case):
    """A private system bus for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.bus = peers.PrivateBus()

    @classmethod
    def tearDownClass(cls):
        cls.bus.stop()

    def env(self, **extra):
        return velk.clean_env(NO_COLOR="1", **self.bus.env(), **extra)

    def run_against_mock(self, warning, critical, env=None, more=(), **parameters):
        mock = peers.start_mock(self.bus, **parameters)
        try:
            with Machine() as machine:
                result = rtc_drift(warning, critical, env or self.env(), *more)
            return result, machine, mock.calls()
        finally:
            mock.stop()


class MockReportTest(BusCase):
    def test_reports(self):
        for name, time_usec, rtc_usec, warn, crit, lines, status in REPORT_CASES:
            with self.subTest(name):
                result, machine, _ = self.run_against_mock(
                    warn, crit, TimeUSec=time_usec, RTCTimeUSec=rtc_usec)
                self.assert_report(result, machine, lines, status)

    def test_perfdata_on_every_rated_status(self):
        for name, time_usec, rtc_usec, warn, crit, lines, status in PERFDATA_CASES:
            with self.subTest(name):
                result, machine, _ = self.run_against_mock(
                    warn, crit, more=["--perfdata"], TimeUSec=time_usec,
                    RTCTimeUSec=rtc_usec)
                self.assert_report(result, machine, lines, status)

    def test_subscribes_then_reads_both_values_from_one_getall(self):
        mock = peers.start_mock(self.bus, TimeUSec=BASE, RTCTimeUSec=BASE)
        try:
            with peers.Monitor(self.bus) as monitor, Machine() as machine:
                result = rtc_drift("2s", "5s", self.env())
            calls = mock.calls()
        finally:
            mock.stop()
        self.assert_report(result, machine, head(ok("2s"), T20, T20, "0s"), 0)
        self.assertEqual(calls, [("GetAll", ["org.freedesktop.timedate1"])])
        # The program's own calls on the bus, in order: the handshake, the
        # PropertiesChanged subscription, one GetAll, and nothing else but,
        # as the proxy goes away, the end of the subscription.
        rule = ("type='signal',sender='org.freedesktop.timedate1',"
                "interface='org.freedesktop.DBus.Properties',"
                "member='PropertiesChanged',path='/org/freedesktop/timedate1'")
        on_bus = monitor.calls()
        program = on_bus[0][0]
        calls = [c[1:] for c in on_bus if c[0] == program]
        self.assertEqual(calls[:3], [
            ("Hello", []), ("AddMatch", [rule]),
            ("GetAll", ["org.freedesktop.timedate1"])])
        self.assertIn(calls[3:], [[], [("RemoveMatch", [rule])]])
        self.assertEqual([c for c in on_bus if c[0] != program], [])

    def test_property_missing_from_getall_is_fetched_with_get(self):
        for missing in ["RTCTimeUSec", "TimeUSec"]:
            with self.subTest(missing):
                result, machine, calls = self.run_against_mock(
                    "1s", "2s", TimeUSec=BASE + 500_000, RTCTimeUSec=BASE,
                    omit_from_getall=[missing])
                self.assert_report(
                    result, machine,
                    head(ok("1s"), "2023-11-14 22:13:20.5 +00:00:00", T20,
                         "500ms"), 0)
                self.assertEqual(calls, [
                    ("GetAll", ["org.freedesktop.timedate1"]),
                    ("Get", ["org.freedesktop.timedate1", missing])])


def invalid_args(prop, type_):
    return ("error contacting D-Bus: [org.freedesktop.DBus.Error.InvalidArgs] "
            f"Property {prop} of org.freedesktop.timedate1 has type "
            f"\"{type_}\", expected \"t\"")


class MockFaultTest(BusCase):
    # (name, mock parameters, message)
    CASES = [
        ("GetAll refused", {"getall": "error"},
         "error contacting D-Bus: [org.freedesktop.timedate1.TestFailure] "
         "GetAll refused on request"),
        ("TimeUSec of type s", {"types": {"TimeUSec": "s"}},
         invalid_args("TimeUSec", "s")),
        ("TimeUSec of type x", {"types": {"TimeUSec": "x"}},
         invalid_args("TimeUSec", "x")),
        ("RTCTimeUSec of type s", {"types": {"RTCTimeUSec": "s"}},
         invalid_args("RTCTimeUSec", "s")),
        ("RTCTimeUSec of type x, also when fetched with Get",
         {"types": {"RTCTimeUSec": "x"}, "omit_from_getall": ["RTCTimeUSec"]},
         invalid_args("RTCTimeUSec", "x")),
        ("TimeUSec beyond the year 9999",
         {"TimeUSec": 253_402_300_800_000_000},
         "error converting time from unix timestamp: timestamp was not in "
         "range"),
        ("RTCTimeUSec beyond the year 9999",
         {"RTCTimeUSec": 18_446_744_073_709_551_615},
         "error converting time from unix timestamp: timestamp was not in "
         "range"),
    ]

    def test_faults(self):
        for name, parameters, message in self.CASES:
            with self.subTest(name):
                result, _, _ = self.run_against_mock("2s", "5s", **parameters)
                velk.assert_unhandled(self, result, message)

    def test_peer_that_never_answers(self):
        started = time.monotonic()
        result, _, _ = self.run_against_mock(
            "2s", "5s", env=self.env(SYSTEMD_BUS_TIMEOUT="2"), getall="silent")
        velk.assert_unhandled(
            self, result, "error contacting D-Bus: [org.freedesktop.DBus.Error."
                          "Timeout] Connection timed out")
        self.assertLess(time.monotonic() - started, 20)

    def test_name_not_owned(self):
        self.assertFalse(self.bus.name_owned())
        result = rtc_drift("2s", "5s", self.env())
        velk.assert_unhandled(
            self, result, "error contacting D-Bus: [org.freedesktop.DBus.Error."
                          "ServiceUnknown] The name org.freedesktop.timedate1 "
                          "was not provided by any .service files")


class NoConnectionTest(Case):
    """Every way the system bus can be out of reach gives the one line."""

    def assert_no_bus(self, result):
        self.assertEqual(result.lines, [NO_BUS], result)
        self.assertEqual(result.status, 3, result)

    def test_missing_socket(self):
        scratch = tempfile.mkdtemp(prefix="vd", dir="/tmp")
        try:
            env = velk.clean_env(
                NO_COLOR="1",
                DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={scratch}/no-bus")
            self.assert_no_bus(rtc_drift("2s", "5s", env))
            # An UNKNOWN line carries no performance data.
            self.assert_no_bus(rtc_drift("2s", "5s", env, "--perfdata"))
        finally:
            shutil.rmtree(scratch)

    def test_socket_nobody_listens_on(self):
        scratch = tempfile.mkdtemp(prefix="vd", dir="/tmp")
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            stale.bind(f"{scratch}/bus")  # bound, never listening
            env = velk.clean_env(
                NO_COLOR="1", DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={scratch}/bus")
            self.assert_no_bus(rtc_drift("2s", "5s", env))
        finally:
            stale.close()
            shutil.rmtree(scratch)

    def test_bus_refusing_the_user(self):
        for name, kwargs in [
                ("user denied by policy",
                 {"policy": peers.deny_current_user_policy()}),
                ("no auth mechanism the client offers",
                 {"auth": "DBUS_COOKIE_SHA1"})]:
            with self.subTest(name):
                bus = peers.PrivateBus(**kwargs)
                try:
                    env = velk.clean_env(NO_COLOR="1", **bus.env())
                    self.assert_no_bus(rtc_drift("2s", "5s", env))
                finally:
                    bus.stop()


class ThresholdsFirstTest(Case):
    """The thresholds are checked before the bus is looked for: with no bus
    at all, a bad pair still gives its own result."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="vd", dir="/tmp")
        self.env = velk.clean_env(
            NO_COLOR="1",
            DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={self.scratch}/no-bus")

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def test_warning_above_critical(self):
        for warn, crit in [("10s", "5s"), ("5s1ns", "5s"), ("1ms", "0s")]:
            with self.subTest(warning=warn, critical=crit):
                for more in ([], ["--perfdata"]):
                    result = rtc_drift(warn, crit, self.env, *more)
                    self.assertEqual(result.lines, [ABOVE], result)
                    self.assertEqual(result.status, 3, result)

    def test_threshold_beyond_the_signed_range(self):
        # 300 billion years: fits the unsigned seconds, not the signed ones.
        for warn, crit in [("300000000000y", "1s"), ("1s", "300000000000y")]:
            with self.subTest(warning=warn, critical=crit):
                velk.assert_unhandled(
                    self, rtc_drift(warn, crit, self.env),
                    "error converting an unsigned duration into a signed "
                    "duration: Source value is out of range for the target "
                    "type")


# Runs the rest of its arguments with the file $0 mounted over /proc/stat, in
# a mount namespace of its own.
WITH_PROC_STAT = 'mount --bind "$0" /proc/stat && exec "$@"'


@unittest.skipUnless(os.geteuid() == 0, "mounting over /proc/stat needs root")
class BootTimeTest(BusCase):
    """The boot time comes from the first "btime " line of /proc/stat."""

    HEAD = head(ok("1s"), T20, T20, "0s")
    FAIL = "error reading system boot time or uptime: "

    # (name, /proc/stat, boot time line or None, error message or None)
    CASES = [
        ("first btime line", "cpu 1 2\nbtime 1700000000\nbtime 0\n",
         "Boot time: 2023-11-14 22:13:20.0 +00:00:00", None),
        ("a longer word is no btime line",
         "btimes 5\nxbtime 6\nbtime 0\n",
         "Boot time: 1970-01-01 0:00:00.0 +00:00:00", None),
        ("before the epoch", "btime -1\n",
         "Boot time: 1969-12-31 23:59:59.0 +00:00:00", None),
        ("no btime line", "cpu 1 2\nbtime\nbtime\t5\nintr 0\n", None,
         FAIL + "Could not find btime in /proc/stat"),
        ("empty file", "", None, FAIL + "Could not find btime in /proc/stat"),
        ("not a number", "btime soon\n", None,
         FAIL + 'Could not parse btime in /proc/stat: "soon"'),
        ("beyond 64 bits", "btime 9223372036854775808\n", None,
         FAIL + 'Could not parse btime in /proc/stat: "9223372036854775808"'),
        ("beyond the year 9999", "btime 253402300800\n", None,
         FAIL + "btime in /proc/stat is out of range: 253402300800"),
    ]

    def test_boot_time_from_proc_stat(self):
        mock = peers.start_mock(self.bus, TimeUSec=BASE, RTCTimeUSec=BASE)
        try:
            for name, stat, boot_line, message in self.CASES:
                with self.subTest(name):
                    self.check(stat, boot_line, message)
        finally:
            mock.stop()

    def test_perfdata_only_when_the_run_stays_rated(self):
        # A boot time that cannot be read makes the run UNKNOWN: the status
        # line printed before it then carries no performance data.
        mock = peers.start_mock(self.bus, TimeUSec=BASE, RTCTimeUSec=BASE)
        try:
            with self.subTest("boot time read"):
                self.check("btime 1700000000\n",
                           "Boot time: 2023-11-14 22:13:20.0 +00:00:00", None,
                           more=["--perfdata"],
                           head=[ok("1s") + "|drift=0s;1;2"] + self.HEAD[1:])
            with self.subTest("boot time missing"):
                self.check("cpu 1 2\n", None,
                           self.FAIL + "Could not find btime in /proc/stat",
                           more=["--perfdata"])
        finally:
            mock.stop()

    def check(self, stat, boot_line, message, more=(), head=None):
        head = self.HEAD if head is None else head
        fake = os.path.join(self.bus.dir, "stat")
        with open(fake, "w") as f:
            f.write(stat)
        with Machine() as machine:
            result = velk.run(
                "--mount", "--propagation", "private", "sh", "-c",
                WITH_PROC_STAT, fake, velk.BINARY, "rtc-drift",
                "--warning-threshold", "1s", "--critical-threshold", "2s",
                *more, env=self.env(), binary="/usr/bin/unshare")
        lines = result.lines
        self.assertEqual(lines[:7], head, result)
        if message is None:
            self.assertEqual(len(lines), 10, result)
            self.assertEqual(lines[7], boot_line, result)
            self.assertIn(lines[8], machine.tail_lines()[1], result)
            self.assertEqual(lines[9], "", result)
            self.assertEqual(result.status, 0, result)
        else:
            # The report so far, then the unhandled error.
            velk.assert_unhandled(self, result, message, before=head)


def micros_text(micros):
    """The duration text of a whole number of microseconds (an oracle for
    the real service, whose values are not known in advance)."""
    sign, micros = ("-" if micros < 0 else ""), abs(micros)
    seconds, sub = divmod(micros, 1_000_000)
    parts = [(seconds // 86400, "d"), (seconds // 3600 % 24, "h"),
             (seconds // 60 % 60, "m"), (seconds % 60, "s"),
             (sub // 1000, "ms"), (sub % 1000, "µs")]
    return sign + ("".join(f"{v}{u}" for v, u in parts if v) or "0s")


def unix_micros(text):
    """Microseconds since the epoch of a printed UTC date-time; the values
    come from D-Bus in microseconds, so no finer digit may show."""
    micros, finer = divmod(date_time_ns(text), 1000)
    if finer:
        raise AssertionError(f"finer than a microsecond: {text!r}")
    return micros


class TimedatedTest(BusCase):
    """The host's own timedate service on the private bus."""

    def test_real_service(self):
        self.assertTrue(os.access(peers.TIMEDATED, os.X_OK),
                        "systemd-timedated is missing (package systemd)")
        timedated = peers.start_timedated(self.bus)
        try:
            before = time.time_ns() // 1000
            with Machine() as machine:
                result = rtc_drift("2s", "5s", self.env())
            after = time.time_ns() // 1000
        finally:
            timedated.stop()
        lines = result.lines
        self.assertEqual(len(lines), 10, result)
        system_text = lines[2].removeprefix("System time: ")
        rtc_text = lines[3].removeprefix("RTC    time: ")
        system, rtc = unix_micros(system_text), unix_micros(rtc_text)
        self.assertLessEqual(before, system, result)
        self.assertLessEqual(system, after, result)
        diff = abs(system - rtc)
        status_line, status = ((critical("5s"), 2) if diff > 5_000_000 else
                               (warning("2s"), 1) if diff > 2_000_000 else
                               (ok("2s"), 0))
        self.assert_report(result, machine,
                           head(status_line, system_text, rtc_text,
                                micros_text(system - rtc)), status)
        if not any(os.path.exists(p) for p in ("/dev/rtc", "/dev/rtc0")):
            # Without an RTC the service reports 0 for RTCTimeUSec.
            self.assertEqual(lines[0], critical("5s"), result)
            self.assertEqual(lines[3],
                             "RTC    time: 1970-01-01 0:00:00.0 +00:00:00",
                             result)


if __name__ == "__main__":
    unittest.main()
