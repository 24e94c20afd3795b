# SPDX-License-Identifier: Apache-2.0
"""sync-status against a real kernel clock, in a VM of the binary's
architecture.

A freshly booted kernel is not synchronised. For the other cases a small
static helper sets the maximum and estimated error, the status bits and the
frequency with adjtimex as root and runs the check at once. The kernel adds
500 µs a second to the maximum error, so each case reads the guest's uptime
before and after and takes that growth as the bound of the value shown; the
values set keep far from the thresholds. Every other line is compared
exactly.
"""
import os
import tempfile
import unittest

import helpers
import kernel_clock as kc
import vmlib
from kernel_clock import ClockState

MS = 10**6
S = 10**9
PLL, UNSYNC, NANO = kc.STA_PLL, kc.STA_UNSYNC, kc.STA_NANO
SEVERAL = PLL | 0x0002 | 0x0004 | 0x0008 | 0x0010 | UNSYNC | 0x0080 | NANO

# Name -> (the state set: maxerror, esterror (ns), status, freq; the
# thresholds (ns); the status bits read back; with --perfdata).
CASES = {
    "ok": ((50 * MS, 1 * MS, PLL, -32768), (100 * MS, 1 * S), PLL, False),
    "warning": ((500 * MS, 20 * MS, PLL, 809042), (100 * MS, 1 * S), PLL, False),
    "critical": ((5 * S, 2 * S, PLL, 0), (100 * MS, 1 * S), PLL, False),
    # Just below the limit, thresholds above it: rated as usual.
    "below_limit": ((15 * S, 1 * S, PLL, 0), (20 * S, 30 * S), PLL, False),
    # At the limit: not synchronised whatever the thresholds.
    "at_limit": ((16 * S, 3 * S, PLL | UNSYNC, 0), (20 * S, 30 * S), PLL | UNSYNC, False),
    # STA_UNSYNC set (chrony leaves it so) yet the error bound is small: OK.
    "several_bits": ((50 * MS, 1 * MS, SEVERAL, 65536), (100 * MS, 1 * S), SEVERAL, False),
    "perfdata_warning": ((250 * MS, 5 * MS, PLL, 0), (100 * MS, 1 * S), PLL, True),
    "perfdata_at_limit": ((16 * S, 16 * S, UNSYNC, 0), (100 * MS, 1 * S), UNSYNC, True),
}
# 1 ms below the limit, then three seconds: the kernel's growth takes the
# maximum error to the limit, where it stops, and sets STA_UNSYNC itself.
GROWN = ((16 * S - 1 * MS, 1 * MS, PLL, 0), (20 * S, 30 * S), PLL | UNSYNC, False)


def thresholds_args(warning_ns, critical_ns, perfdata=False):
    return (f"--warning-threshold {kc.duration_text(warning_ns)} "
            f"--critical-threshold {kc.duration_text(critical_ns)}"
            + (" --perfdata" if perfdata else ""))


def set_args(state):
    maxerror, esterror, status, freq = state
    return f"{maxerror // 1000} {esterror // 1000} {status:#x} {freq}"


def script():
    lines = ["export NO_COLOR=1",
             "up() { cut -d' ' -f1 /proc/uptime >/out/$1; }",
             f"vm_case booted velk-check-time sync-status {thresholds_args(100 * MS, S)}"]
    for name, (state, thresholds, _, perfdata) in CASES.items():
        lines += [f"up {name}.before",
                  f"vm_case {name} set_clock_state {set_args(state)} "
                  f"velk-check-time sync-status {thresholds_args(*thresholds, perfdata)}",
                  f"up {name}.after"]
    state, thresholds, _, _ = GROWN
    lines += [f"set_clock_state {set_args(state)} true",
              f"vm_case grown sh -c 'sleep 3; exec velk-check-time sync-status "
              f"{thresholds_args(*thresholds)}'"]
    # Reading needs no privilege.
    state, thresholds, _, _ = CASES["ok"]
    lines += ["up user.before",
              f"set_clock_state {set_args(state)} true",
              f"vm_case_as nobody user velk-check-time sync-status {thresholds_args(*thresholds)}",
              "up user.after"]
    return "\n".join(lines) + "\n"


class SyncStatusVmTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        binary = os.environ["VELK_BINARY"]
        with tempfile.TemporaryDirectory(prefix="velk-sync-") as tmp:
            helper = helpers.build("set_clock_state", tmp, vmlib.elf_arch(binary))
            cls.vm = vmlib.run_in_vm(
                script(), machine=vmlib.machine_for(binary),
                rtc_base="2024-03-01T12:00:00", timeout=240,
                binaries=[binary, helper])
        if cls.vm.status != 0:
            raise AssertionError(f"the VM run failed: {cls.vm.describe()}")

    def uptime_ns(self, name):
        return round(float(self.vm.files[name].decode()) * S)

    def assert_case(self, name, state, thresholds, status_read, perfdata, lo_ns, hi_ns):
        """The whole report of a case whose maximum error lies in [lo, hi]."""
        out = self.vm.case(name)
        maxerror_ns = kc.reported_maxerror_ns(out.lines)
        self.assertGreaterEqual(maxerror_ns, lo_ns, out)
        self.assertLessEqual(maxerror_ns, hi_ns, out)
        _, esterror, _, freq = state
        expected = ClockState(maxerror_ns, esterror, 0, freq, status_read)
        _, code = kc.status_word(maxerror_ns, *thresholds)
        self.assertEqual((out.lines, out.stderr, out.status),
                         (kc.report_lines(expected, *thresholds, perfdata), "", code))

    def assert_set_case(self, name, state, thresholds, status_read, perfdata):
        # One second more than the uptimes give: the growth comes in steps.
        seconds = (self.uptime_ns(f"{name}.after") - self.uptime_ns(f"{name}.before")) / S
        growth = round(kc.GROWTH_NS_PER_S * (seconds + 1))
        self.assert_case(name, state, thresholds, status_read, perfdata, state[0],
                         min(state[0] + growth, kc.UNSYNCHRONISED_NS))

    def test_a_freshly_booted_kernel_is_not_synchronised(self):
        out = self.vm.case("booted")
        self.assertEqual((out.lines, out.stderr, out.status), ([
            "CRITICAL: System clock is not synchronised",
            "",
            "Maximum error  : 16s",
            "Estimated error: 16s",
            "Kernel offset  : 0s",
            "Frequency      : +0.000 ppm",
            "Status         : UNSYNC",
            "",
        ], "", 2))

    def test_each_status(self):
        for name, case in CASES.items():
            with self.subTest(name):
                self.assert_set_case(name, *case)

    def test_the_first_lines_name_the_rating(self):
        # What the cases above stand for, spelt out.
        first = {name: self.vm.case(name).lines[0] for name in CASES
                 if not CASES[name][3]}
        self.assertEqual(first, {
            "ok": "OK: Maximum error of the system clock is less than 100ms",
            "warning": "WARNING: Maximum error of the system clock is more than 100ms",
            "critical": "CRITICAL: Maximum error of the system clock is more than 1s",
            "below_limit": "OK: Maximum error of the system clock is less than 20s",
            "at_limit": "CRITICAL: System clock is not synchronised",
            "several_bits": "OK: Maximum error of the system clock is less than 100ms",
        })
        self.assertEqual(self.vm.case("several_bits").lines[6],
                         "Status         : PLL PPSFREQ PPSTIME FLL INS UNSYNC FREQHOLD NANO")
        self.assertEqual(self.vm.case("ok").lines[5], "Frequency      : -0.500 ppm")
        self.assertEqual(self.vm.case("perfdata_at_limit").lines[0],
                         "CRITICAL: System clock is not synchronised"
                         "|maxerror=16s;0.1;1 esterror=16s offset=0s")

    def test_the_kernel_grows_the_error_to_the_limit(self):
        self.assert_case("grown", *GROWN, kc.UNSYNCHRONISED_NS, kc.UNSYNCHRONISED_NS)
        self.assertEqual(self.vm.case("grown").lines[0],
                         "CRITICAL: System clock is not synchronised")

    def test_reading_needs_no_privilege(self):
        self.assert_set_case("user", *CASES["ok"])


if __name__ == "__main__":
    unittest.main()
