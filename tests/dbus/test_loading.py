# SPDX-License-Identifier: Apache-2.0
"""rtc-drift loads libsystemd by its soname, from wherever the binary is: a
copy of the installed binary alone in an empty folder reports as the
installed one does, and a libsystemd.so.0 that cannot be loaded is an
UNKNOWN result that names it and the loader's reason."""
import os
import platform
import shutil
import subprocess
import tempfile
import unittest

import peers
import test_rtc_drift as rtc
import velk

ARGV = ["rtc-drift", "--warning-threshold", "2s", "--critical-threshold", "5s"]


# How ldconfig -p tags the libraries of this machine's own architecture.
ARCH_TAG = {"x86_64": "x86-64", "aarch64": "AArch64"}[platform.machine()]


def cached_library(soname):
    """Where the dynamic loader finds a library of this architecture (its
    cache)."""
    for line in subprocess.run(["/sbin/ldconfig", "-p"], capture_output=True,
                               text=True, check=True).stdout.splitlines():
        name, _, path = line.strip().partition(" => ")
        if name.split()[0] == soname and ARCH_TAG in name:
            return path
    raise AssertionError(f"{soname} is not in the loader's cache")


class CopiedBinaryTest(rtc.BusCase):
    maxDiff = None

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="velk-copy-")
        self.copy = os.path.join(self.folder, "velk-check-time")
        shutil.copy2(velk.BINARY, self.copy)
        self.assertEqual(os.listdir(self.folder), ["velk-check-time"])

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def both(self):
        """The reports of the installed binary and of the copy, one after
        the other against the same peer."""
        with rtc.Machine() as machine:
            installed = velk.run(*ARGV, env=self.env())
            copied = velk.run(*ARGV, env=self.env(), binary=self.copy)
        return installed, copied, machine

    def assert_same(self, installed, copied, machine):
        # Everything but the uptime, which may tick between the two runs.
        _, uptimes = machine.tail_lines()
        for result in (installed, copied):
            self.assertEqual((result.status, result.stderr), (installed.status, ""), result)
            self.assertEqual(len(result.lines), 10, result)
            self.assertIn(result.lines[8], uptimes, result)
        self.assertEqual(copied.lines[:8], installed.lines[:8])
        self.assertEqual(copied.lines[9:], installed.lines[9:])

    def test_against_the_mock(self):
        mock = peers.start_mock(self.bus, TimeUSec=rtc.BASE, RTCTimeUSec=rtc.BASE + 250)
        try:
            installed, copied, machine = self.both()
        finally:
            mock.stop()
        self.assert_report(copied, machine,
                           rtc.head(rtc.ok("2s"), rtc.T20,
                                    "2023-11-14 22:13:20.00025 +00:00:00", "-250µs"), 0)
        self.assert_same(installed, copied, machine)

    def test_against_systemd_timedated(self):
        self.assertTrue(os.access(peers.TIMEDATED, os.X_OK),
                        "systemd-timedated is missing (package systemd)")
        timedated = peers.start_timedated(self.bus)
        try:
            installed, copied, machine = self.both()
        finally:
            timedated.stop()
        # The clocks move on between the runs: the status, the RTC time
        # when there is no RTC to move, and the lines after the report.
        for result in (installed, copied):
            self.assertEqual(len(result.lines), 10, result)
            self.assertTrue(result.lines[2].startswith("System time: "), result)
            self.assertEqual(result.stderr, "", result)
        self.assertEqual((copied.status, copied.lines[0], copied.lines[1]),
                         (installed.status, installed.lines[0], installed.lines[1]))
        self.assertEqual(copied.lines[6:8], installed.lines[6:8])
        if not any(os.path.exists(p) for p in ("/dev/rtc", "/dev/rtc0")):
            self.assertEqual(copied.lines[3], installed.lines[3])


class UnloadableLibsystemdTest(unittest.TestCase):
    """libsystemd.so.0 spoiled for one run: a file of the test's own bound
    over it in a mount namespace of the run's own."""
    maxDiff = None

    def spoiled_run(self, content):
        with tempfile.TemporaryDirectory(prefix="velk-nolib-") as scratch:
            spoiled = os.path.join(scratch, "libsystemd.so.0")
            if isinstance(content, bytes):
                with open(spoiled, "wb") as f:
                    f.write(content)
            else:
                shutil.copyfile(content, spoiled)
            # No bus either: nothing may get as far as looking for one.
            env = velk.clean_env(NO_COLOR="1",
                                 DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={scratch}/no-bus")
            namespace = ["unshare", "--mount"] if os.getuid() == 0 else \
                ["unshare", "--map-root-user", "--mount"]
            script = 'mount --bind "$1" "$2" && shift 2 && exec "$@"'
            proc = subprocess.run(
                [*namespace, "sh", "-c", script, "sh", spoiled, cached_library("libsystemd.so.0"),
                 velk.BINARY, *ARGV],
                env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return velk.Result(proc.returncode, proc.stdout.decode("utf-8", "replace"),
                           proc.stderr.decode("utf-8", "replace"))

    def test_one_line_with_the_loader_reason(self):
        path = cached_library("libsystemd.so.0")
        libm = cached_library("libm.so.6")
        cases = [
            ("an empty file", b"", f"{path}: file too short"),
            ("not a shared object", b"not a shared object\n" * 8,
             f"{path}: invalid ELF header"),
            ("a shared object without sd-bus", libm,
             f"{path}: undefined symbol: sd_bus_open_system"),
        ]
        for name, content, reason in cases:
            with self.subTest(name):
                result = self.spoiled_run(content)
                velk.assert_unhandled(self, result,
                                      f"error loading libsystemd.so.0: {reason}")


if __name__ == "__main__":
    unittest.main()
