# SPDX-License-Identifier: Apache-2.0
"""The Debian package: what lintian says of it, and the plugin as it runs from
the unpacked package, on the host and in a VM of the package's architecture
(a cross-built package runs in the VM alone)."""
import glob
import gzip
import os
import re
import subprocess
import tempfile
import unittest

import velk
import vmlib
from build_tree import BUILD, CMAKE, CPACK, VERSION, cache_value, files_under, run
from ntp_helpers import assert_offset_report, ntp_drift
from scripted_ntp_server import NANOS_PER_SECOND, Scenario, ScriptedServer

DOC_DIR = "usr/share/doc/velk-check-time"
# One line of lintian's output: severity letter, package, tag, context.
TAG_LINE = re.compile(r"([EWIPXOC]): velk-check-time(?: \(binary\))?: (\S+)(?: .*)?")

scratch = None
package = None


def setUpModule():
    global scratch, package
    scratch = tempfile.TemporaryDirectory(prefix="velk-package-")
    out = os.path.join(scratch.name, "out")
    run(CPACK, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out)
    found = glob.glob(os.path.join(out, "*.deb"))
    if len(found) != 1:
        raise AssertionError(f"cpack made {found}, not one package")
    package = found[0]


def tearDownModule():
    scratch.cleanup()


class Lintian(unittest.TestCase):
    def test_no_error(self):
        done = subprocess.run(["lintian", "--display-info", "--pedantic", "--display-experimental",
                               package], capture_output=True, text=True, timeout=240,
                              stdin=subprocess.DEVNULL)
        # Every tag below error is listed here, in the test's output.
        print(f"lintian ({done.returncode}):\n{done.stdout}{done.stderr}", end="")
        lines = done.stdout.splitlines()
        for line in lines:
            self.assertRegex(line, TAG_LINE)
        self.assertEqual([line for line in lines if line.startswith("E: ")], [])
        self.assertEqual(done.returncode, 0, done.stderr)


class Unpacked(unittest.TestCase):
    """The package unpacked into a scratch root, as dpkg would install it."""
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.root = os.path.join(scratch.name, "root")
        run("dpkg", "-x", package, cls.root)
        cls.plugin = os.path.join(cls.root, "usr", cache_value("VELK_PLUGIN_DIR"),
                                  "velk-check-time")

    def test_it_holds_what_the_install_rules_install(self):
        with tempfile.TemporaryDirectory(prefix="velk-install-") as prefix:
            run(CMAKE, "--install", BUILD, "--prefix", prefix)
            run(CMAKE, "--install", BUILD, "--prefix", prefix, "--component", "deb")
            installed = files_under(prefix)
        self.assertEqual(files_under(os.path.join(self.root, "usr")), installed)
        self.assertEqual(files_under(self.root),
                         {os.path.join("usr", path) for path in installed})

    def test_version(self):
        result = velk.run("--version", binary=self.plugin)
        self.assertEqual((result.status, result.stdout, result.stderr),
                         (0, f"velk-check-time {VERSION}\n", ""))

    def test_ntp_drift(self):
        # A scripted server on 127.0.0.1 three seconds behind the system clock.
        scenario = Scenario(ahead_ns=-3 * NANOS_PER_SECOND)

        def exchange():
            with ScriptedServer(scenario) as server:
                return ntp_drift(f"127.0.0.1:{server.port}", binary=self.plugin), server

        timed, server = assert_offset_report(
            self, exchange, "CRITICAL: System time and NTP time differ by more than 2s", 2,
            r"Clock offset: -3s(\d+µs)?(\d+ns)?,", ahead_ns=scenario.ahead_ns)
        self.assertEqual(timed.result.lines[5], "System time is ahead of NTP time")
        self.assertEqual(len(server.requests), 1)

    def test_copyright(self):
        with open(os.path.join(self.root, DOC_DIR, "copyright")) as f:
            paragraphs = [p.split("\n") for p in f.read().rstrip("\n").split("\n\n")]
        self.assertEqual(paragraphs[0], [
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
            "Upstream-Name: velk-check-time"])
        self.assertEqual(paragraphs[1], [
            "Files: *",
            "Copyright: 2026 the velk-check-time developers",
            "License: Apache-2.0"])
        self.assertEqual(len(paragraphs), 3, paragraphs)
        self.assertEqual(paragraphs[2][0], "License: Apache-2.0")
        self.assertEqual(paragraphs[2][-2:], [
            " On Debian systems, the complete text of the Apache License, Version 2.0",
            ' can be found in "/usr/share/common-licenses/Apache-2.0".'])

    def test_changelog(self):
        path = os.path.join(self.root, DOC_DIR, "changelog.gz")
        with open(path, "rb") as f:
            header = f.read(10)
        # gzip -n: no file name (flag bit 3) and no time stamp, so the same
        # sources give the same bytes.
        self.assertEqual((header[:2], header[3] & 0x08, header[4:8]),
                         (b"\x1f\x8b", 0, bytes(4)))
        plain = os.path.join(scratch.name, "changelog")
        with gzip.open(path) as compressed, open(plain, "wb") as f:
            f.write(compressed.read())
        fields = [run("dpkg-parsechangelog", "-l", plain, "-S", field).stdout
                  for field in ("Source", "Version", "Distribution")]
        self.assertEqual(fields, ["velk-check-time\n", f"{VERSION}\n", "unstable\n"])


class UnpackedInVm(unittest.TestCase):
    """The package unpacked into the root of a VM of its architecture, with
    the libraries it needs: the plugin runs there from its installed place."""
    maxDiff = None

    def test_version_and_read_rtc(self):
        root = os.path.join(scratch.name, "vm-root")
        run("dpkg", "-x", package, root)
        plugin_path = f"/usr/{cache_value('VELK_PLUGIN_DIR')}/velk-check-time"
        files = {}
        for path in files_under(root):
            with open(os.path.join(root, path), "rb") as f:
                files[path] = (f.read(), os.stat(os.path.join(root, path)).st_mode & 0o777)
        for host, guest in vmlib.shared_libraries(root + plugin_path):
            with open(os.path.realpath(host), "rb") as f:
                files[guest] = (f.read(), 0o755)
        vm = vmlib.run_in_vm(f"""
export NO_COLOR=1
vm_case version {plugin_path} --version
vm_case read {plugin_path} read-rtc --rtc-device /dev/rtc0
""", machine=vmlib.machine_for(root + plugin_path), rtc_base="2030-01-01T00:00:00",
            timeout=180, binaries=[], files=files)
        self.assertEqual(vm.status, 0, vm.describe())
        version = vm.case("version")
        self.assertEqual((version.status, version.stdout, version.stderr),
                         (0, f"velk-check-time {VERSION}\n", ""))
        read = vm.case("read")
        self.assertEqual((read.status, read.stderr, len(read.lines)), (0, "", 1), read)
        # The RTC started at 2030-01-01 00:00:00 a few seconds before.
        self.assertRegex(read.lines[0],
                         r"^RTC time is 2030-01-01 0:00:[0-5][0-9]\.0 \+00:00:00$")


if __name__ == "__main__":
    unittest.main()
