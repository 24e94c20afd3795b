# SPDX-License-Identifier: Apache-2.0
"""What the build installs and packages: the plugin, its Icinga 2 command
definitions and the manual page, each in its place."""
import filecmp
import json
import os
import re
import subprocess
import tempfile
import unittest

import velk
from elf_notes import section_notes
from build_tree import (BUILD, CMAKE, CPACK, SOURCE, STEP_TIMEOUT, VERSION, cache_value,
                        files_under, run)

CONF_DIR = "share/icinga2/include/plugins-contrib.d"
MAN_PAGE = "share/man/man1/velk-check-time.1.gz"
# Only the package carries Debian's copyright file and changelog.
DEB_DOCS = {"share/doc/velk-check-time/copyright", "share/doc/velk-check-time/changelog.gz"}
# What the plugin itself loads: libc and the loader (and the kernel's vDSO).
# The C++ runtime is linked in and fmt is used header-only; libsystemd is
# loaded by rtc-drift alone, and GnuTLS by ntp-drift --nts alone, by their
# sonames.
PLUGIN_LIBRARIES = {"linux-vdso.so.1", "libc.so.6"}
# The note of a library loaded with dlopen, and what the plugin's says.
DLOPEN_NOTE = ("FDO", 0x407C0C0A)
SHF_ALLOC, SHF_WRITE = 0x2, 0x1
LIBSYSTEMD_NOTE = [{"soname": ["libsystemd.so.0"], "feature": "rtc-drift",
                    "description": "sd-bus, the D-Bus client of rtc-drift",
                    "priority": "required"}]
# daemon-status asks systemd-timesyncd through it; with chronyd it needs none.
TIMESYNC_NOTE = [{"soname": ["libsystemd.so.0"], "feature": "daemon-status",
                  "description": "sd-bus, the D-Bus client of daemon-status for "
                                 "systemd-timesyncd",
                  "priority": "recommended"}]
GNUTLS_NOTE = [{"soname": ["libgnutls.so.30"], "feature": "nts",
                "description": "TLS for the NTS key exchange of ntp-drift --nts",
                "priority": "recommended"}]


def expected_files():
    """The installed files, relative to the prefix."""
    return {f"{cache_value('VELK_PLUGIN_DIR')}/velk-check-time",
            f"{CONF_DIR}/velk-check-time.conf", MAN_PAGE}


def loaded_libraries(path):
    """The file names of the shared libraries ldd lists for path."""
    names = set()
    for line in run("ldd", path).stdout.splitlines():
        names.add(os.path.basename(line.split()[0]))
    return names


def dlopen_declarations(test, path):
    """The JSON of each dlopen note in path's .note.dlopen, checking the
    section's form on the way."""
    found = section_notes(path, ".note.dlopen")
    test.assertIsNotNone(found, f"{path} has no .note.dlopen")
    flags, align, notes = found
    test.assertEqual(flags & (SHF_ALLOC | SHF_WRITE), SHF_ALLOC)
    test.assertEqual(align, 4)
    declarations = []
    for owner, note_type, payload in notes:
        test.assertEqual((owner, note_type), DLOPEN_NOTE)
        test.assertEqual(payload[-1:], b"\0")  # zero-terminated
        declarations.append(json.loads(payload[:-1]))
    return declarations


def render(page):
    """The page as man shows it, with groff's warnings on standard error."""
    env = dict(os.environ, MANWIDTH="80", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    return subprocess.run(["man", "--warnings", "-P", "cat", "-l", page], env=env,
                          capture_output=True, text=True, timeout=STEP_TIMEOUT,
                          stdin=subprocess.DEVNULL)


def words(text):
    """Text with words broken at line ends joined and blanks collapsed."""
    return " ".join(re.sub("\u2010\n *", "", text).split())


class Install(unittest.TestCase):
    maxDiff = None

    def test_cmake_install_puts_the_three_files_in_their_places(self):
        with tempfile.TemporaryDirectory(prefix="velk-install-") as prefix:
            run(CMAKE, "--install", BUILD, "--prefix", prefix)
            self.assertEqual(files_under(prefix), expected_files())
            plugin = os.path.join(prefix, cache_value("VELK_PLUGIN_DIR"), "velk-check-time")
            self.assertTrue(os.access(plugin, os.X_OK))
            result = velk.run("--version", binary=plugin)
            self.assertEqual((result.status, result.stdout), (0, f"velk-check-time {VERSION}\n"))
            plugin_libraries = loaded_libraries(plugin)
            loaders = {name for name in plugin_libraries if name.startswith("ld-linux")}
            self.assertEqual(len(loaders), 1, plugin_libraries)
            self.assertEqual(plugin_libraries - loaders, PLUGIN_LIBRARIES)
            self.assertEqual(dlopen_declarations(self, plugin), [LIBSYSTEMD_NOTE, TIMESYNC_NOTE, GNUTLS_NOTE])
            self.assertTrue(filecmp.cmp(os.path.join(prefix, CONF_DIR, "velk-check-time.conf"),
                                        os.path.join(SOURCE, "icinga2", "velk-check-time.conf"),
                                        shallow=False))
            rendered = render(os.path.join(prefix, MAN_PAGE))
            self.assertEqual(rendered.returncode, 0, rendered.stderr)
            self.assertIn("velk-check-time - Icinga checks related to system time and RTC",
                          rendered.stdout)

    def test_the_debian_package_holds_the_same(self):
        with tempfile.TemporaryDirectory(prefix="velk-cpack-") as out:
            run(CPACK, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                "-B", out)
            arch = run("dpkg", "--print-architecture").stdout.strip()
            package = os.path.join(out, f"velk-check-time_{VERSION}_{arch}.deb")
            self.assertTrue(os.path.exists(package), os.listdir(out))

            listing = run("dpkg-deb", "-c", package).stdout
            entries = {}
            for line in listing.splitlines():
                fields = line.split()
                entries[fields[-1]] = fields[0]
            files = {path[len("./usr/"):] for path, mode in entries.items()
                     if not mode.startswith("d")}
            self.assertEqual(files, expected_files() | DEB_DOCS, listing)
            self.assertEqual(entries[f"./usr/{cache_value('VELK_PLUGIN_DIR')}/velk-check-time"],
                             "-rwxr-xr-x", listing)
            self.assertEqual(entries[f"./usr/{CONF_DIR}/velk-check-time.conf"], "-rw-r--r--")
            self.assertEqual(entries[f"./usr/{MAN_PAGE}"], "-rw-r--r--")
            for doc in DEB_DOCS:
                self.assertEqual(entries[f"./usr/{doc}"], "-rw-r--r--", doc)

            control = run("dpkg-deb", "-f", package, "Package", "Version", "Architecture",
                          "Maintainer", "Depends", "Description").stdout
            fields = {}
            for line in control.splitlines():
                if line.startswith(" "):  # a continuation of the last field
                    fields[name] += "\n" + line
                else:
                    name, fields[name] = line.split(": ", 1)
            self.assertEqual(fields["Package"], "velk-check-time")
            self.assertEqual(fields["Version"], VERSION)
            self.assertEqual(fields["Architecture"], arch)
            self.assertEqual(fields["Maintainer"], cache_value("VELK_PACKAGE_MAINTAINER"))
            # dpkg-shlibdeps found libc; libsystemd, which it cannot see, the
            # packaging names itself.
            depends = [d.split()[0] for d in fields["Depends"].split(", ")]
            self.assertEqual(sorted(depends), ["libc6", "libsystemd0"], fields["Depends"])
            # The four checks and their CheckCommands.
            description = words(fields["Description"])
            for name in ("rtc-drift", "ntp-drift", "sync-status", "daemon-status",
                         "velk_rtc_drift", "velk_ntp_drift", "velk_sync_status",
                         "velk_daemon_status"):
                self.assertIn(name, description)

            # The stripped binary keeps the note that declares libsystemd.
            with tempfile.TemporaryDirectory(prefix="velk-deb-") as root:
                run("dpkg", "-x", package, root)
                plugin = os.path.join(root, "usr", cache_value("VELK_PLUGIN_DIR"),
                                      "velk-check-time")
                self.assertEqual(dlopen_declarations(self, plugin),
                                 [LIBSYSTEMD_NOTE, TIMESYNC_NOTE, GNUTLS_NOTE])


class ManualPage(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.page = os.path.join(BUILD, "man", "velk-check-time.1")
        cls.rendered = render(cls.page)

    def test_it_renders_without_warnings(self):
        self.assertEqual(self.rendered.returncode, 0, self.rendered.stderr)
        self.assertEqual(self.rendered.stderr, "")
        with open(self.page) as f:
            self.assertIn('.TH VELK-CHECK-TIME "1"', f.read())

    def test_sections(self):
        headings = [line for line in self.rendered.stdout.splitlines()
                    if re.fullmatch(r"[A-Z][A-Z ]+", line)]
        self.assertEqual(headings, ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS",
                                    "SUBCOMMANDS", "EXIT STATUS", "ENVIRONMENT",
                                    "EXAMPLES", "SEE ALSO"])
        text = words(self.rendered.stdout)
        self.assertIn("velk-check-time [OPTIONS] SUBCOMMAND", text)
        for variable in ("VELK_CHECK_TIME_STDOUT_LOG", "VELK_CHECK_TIME_LOG",
                         "VELK_CHECK_TIME_LOG_DIR", "VELK_CHECK_TIME_LOG_FILE", "NO_COLOR"):
            self.assertRegex(self.rendered.stdout, rf"\n {{7}}{variable}\n")
        for status in ("0", "1", "2", "3", "101"):
            self.assertRegex(self.rendered.stdout, rf"\n {{7}}{status} +[A-Z]")
        for example in (
                "velk-check-time rtc-drift --warning-threshold 2s --critical-threshold 5s",
                "velk-check-time ntp-drift --ntp-server ntp.example.org",
                "--warning-threshold 1s --critical-threshold 2s --perfdata",
                "velk-check-time sync-status --warning-threshold 100ms --critical-threshold 1s",
                "velk-check-time read-rtc --rtc-device /dev/rtc0",
                "velk-check-time set-rtc --rtc-device /dev/rtc0",
                "velk-check-time find-rtc-jumps --rtc-device /dev/rtc0"):
            self.assertIn(example, self.rendered.stdout)

    def test_every_subcommand_help_is_in_it(self):
        """Every line of every subcommand's help, as the binary prints it."""
        text = words(self.rendered.stdout)
        top = velk.run("--help")
        subcommands = re.findall(r"^  ([a-z-]+) ", top.stdout.split("Subcommands:")[1], re.M)
        self.assertEqual(subcommands, ["rtc-drift", "ntp-drift", "sync-status", "read-rtc",
                                       "set-rtc", "find-rtc-jumps", "daemon-status", "help"])
        for subcommand in subcommands[:-1]:
            with self.subTest(subcommand):
                self.assertIn(f"\n   {subcommand}\n", self.rendered.stdout)
                help_text = velk.run(subcommand, "--help")
                self.assertEqual(help_text.status, 0)
                for line in help_text.lines:
                    if line.strip():
                        self.assertIn(" ".join(line.split()), text)


if __name__ == "__main__":
    unittest.main()
