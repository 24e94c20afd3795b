# SPDX-License-Identifier: Apache-2.0
"""read-rtc and set-rtc against the kernel's rtc_cmos driver in a VM.

One VM per machine type runs every case of that machine; the tests then
compare the recorded output. The two machine types give RTCs that take
different ranges of years: both refuse years before 1970 (the kernel's RTC
core); "pc" refuses 2070 and later (its ACPI tables are too old for the
kernel to use the century register, so it keeps two-digit years 1970-2069),
"q35" refuses 2156 and later (a year offset from 1900 above 255). The
refusal is EINVAL in every case.
"""
import calendar
import unittest

import velk
import vmlib
from report_text import epoch_of_rtc_line

RTC = "/dev/rtc0"
START = "2024-03-01T12:00:00"
START_EPOCH = calendar.timegm((2024, 3, 1, 12, 0, 0))


def script_for(first_year, last_year):
    """The guest script of one machine whose RTC takes these years."""
    refused_after = last_year + 1
    return f"""
export NO_COLOR=1
V=velk-check-time
D={RTC}

# Straight after boot: the RTC holds the VM's start time.
vm_case date_before date -u +%s
vm_case read_start $V read-rtc --rtc-device $D
vm_case date_after date -u +%s
cat /proc/uptime >/out/uptime

# A date-time at +02:00:00 goes in with its wall-clock fields.
vm_case set_offset $V set-rtc --rtc-device $D --date-time "2024-01-01 00:30:00 +02:00:00"
vm_case read_after_set $V read-rtc --rtc-device $D

# The first and the last second the driver takes.
vm_case set_first $V set-rtc --rtc-device $D --date-time "{first_year}-01-01 00:00:00 +00:00:00"
vm_case set_last $V set-rtc --rtc-device $D --date-time "{last_year}-12-31 23:59:58 +00:00:00"

# Refused by the driver; each starts from a known value.
$V set-rtc --rtc-device $D --date-time "2024-06-15 12:00:00 +00:00:00" >/dev/null
vm_case set_before_range $V set-rtc --rtc-device $D --date-time "{first_year - 1}-12-31 23:59:59 +00:00:00"
vm_case set_after_range $V set-rtc --rtc-device $D --date-time "{refused_after}-01-01 00:00:00 +00:00:00"
# {last_year}-12-31 22:30 at UTC, but the wall clock says {refused_after}.
vm_case set_after_range_by_offset $V set-rtc --rtc-device $D --date-time "{refused_after}-01-01 00:30:00 +02:00:00"
vm_case read_after_refused $V read-rtc --rtc-device $D

# Not root: the node is root's only, then open to all but setting the time
# needs CAP_SYS_TIME.
vm_case_as nobody user_open_denied $V read-rtc --rtc-device $D
chmod 666 $D
vm_case_as nobody user_read $V read-rtc --rtc-device $D
vm_case_as nobody user_set $V set-rtc --rtc-device $D --date-time "2030-05-01 10:00:00 +00:00:00"
vm_case read_after_user_set $V read-rtc --rtc-device $D
"""


class RtcVmCases:
    """The cases every machine runs; subclasses name the machine."""

    machine = None
    first_year = last_year = None
    extra_script = ""

    @classmethod
    def setUpClass(cls):
        script = script_for(cls.first_year, cls.last_year) + cls.extra_script
        cls.vm = vmlib.run_in_vm(script,
                                 machine=cls.machine, rtc_base=START,
                                 timeout=180)
        if cls.vm.status != 0:
            raise AssertionError(f"the VM run failed: {cls.vm.describe()}")

    def case(self, name):
        return self.vm.case(name)

    def assert_output(self, name, lines, status=0):
        out = self.case(name)
        self.assertEqual((out.lines, out.stderr, out.status),
                         (lines, "", status), name)

    def assert_rtc_near(self, name, expected_epoch, slack):
        """A successful read whose time lies within slack seconds after."""
        out = self.case(name)
        self.assertEqual((out.status, out.stderr, len(out.lines)), (0, "", 1),
                         out)
        got = epoch_of_rtc_line(out.lines[0])
        self.assertIsNotNone(got, out)
        self.assertGreaterEqual(got, expected_epoch, out)
        self.assertLessEqual(got, expected_epoch + slack, out)

    def test_read_rtc_prints_the_start_time(self):
        out = self.case("read_start")
        self.assertEqual((out.status, out.stderr, len(out.lines)), (0, "", 1),
                         out)
        got = epoch_of_rtc_line(out.lines[0])
        self.assertIsNotNone(got, out)
        # The RTC started at START when the VM did and has run since.
        uptime = float(self.vm.files["uptime"].split()[0])
        self.assertGreaterEqual(got, START_EPOCH)
        self.assertLessEqual(got, START_EPOCH + uptime + 2)
        # The kernel set the system time from the RTC at boot, truncated to
        # the second, so the two agree to within a second.
        before = int(self.case("date_before").stdout)
        after = int(self.case("date_after").stdout)
        self.assertLessEqual(before, got)
        self.assertLessEqual(got, after + 1)

    def test_set_rtc_writes_the_wall_clock_fields(self):
        self.assert_output("set_offset", [
            "Setting RTC to time: 2024-01-01 0:30:00.0 +02:00:00",
            "RTC time is 2024-01-01 0:30:00.0 +00:00:00",
        ])

    def test_read_rtc_after_set_rtc_agrees(self):
        self.assert_rtc_near("read_after_set",
                             calendar.timegm((2024, 1, 1, 0, 30, 0)), 2)

    def test_first_and_last_year_are_taken(self):
        self.assert_output("set_first", [
            f"Setting RTC to time: {self.first_year}-01-01 0:00:00.0 +00:00:00",
            f"RTC time is {self.first_year}-01-01 0:00:00.0 +00:00:00",
        ])
        self.assert_output("set_last", [
            f"Setting RTC to time: {self.last_year}-12-31 23:59:58.0 +00:00:00",
            f"RTC time is {self.last_year}-12-31 23:59:58.0 +00:00:00",
        ])

    def test_years_outside_the_range_are_refused(self):
        cases = {
            "set_before_range": f"{self.first_year - 1}-12-31 23:59:59.0 +00:00:00",
            "set_after_range": f"{self.last_year + 1}-01-01 0:00:00.0 +00:00:00",
            "set_after_range_by_offset":
                f"{self.last_year + 1}-01-01 0:30:00.0 +02:00:00",
        }
        for name, shown in cases.items():
            with self.subTest(name):
                velk.assert_unhandled(
                    self, self.case(name),
                    "error setting RTC to time: EINVAL: Invalid argument",
                    before=[f"Setting RTC to time: {shown}"])

    def test_refused_set_leaves_the_rtc_alone(self):
        self.assert_rtc_near("read_after_refused",
                             calendar.timegm((2024, 6, 15, 12, 0, 0)), 10)

    def test_non_root_cannot_open_a_root_only_node(self):
        velk.assert_unhandled(
            self, self.case("user_open_denied"),
            "error opening the RTC: Permission denied (os error 13)")

    def test_non_root_reads_but_may_not_set(self):
        out = self.case("user_read")
        self.assertEqual((out.status, out.stderr, len(out.lines)), (0, "", 1),
                         out)
        self.assertIsNotNone(epoch_of_rtc_line(out.lines[0]), out)
        velk.assert_unhandled(
            self, self.case("user_set"),
            "error setting RTC to time: EACCES: Permission denied",
            before=["Setting RTC to time: 2030-05-01 10:00:00.0 +00:00:00"])
        # The refused write changed nothing.
        self.assert_rtc_near("read_after_user_set",
                             calendar.timegm((2024, 6, 15, 12, 0, 0)), 10)


class PcRtcTest(RtcVmCases, unittest.TestCase):
    machine = "pc"
    first_year, last_year = vmlib.RTC_YEARS["pc"]


class Q35RtcTest(RtcVmCases, unittest.TestCase):
    machine = "q35"
    first_year, last_year = vmlib.RTC_YEARS["q35"]
    extra_script = """
vm_case set_after_range_of_pc $V set-rtc --rtc-device $D --date-time "2100-02-28 23:59:58 +00:00:00"
"""

    def test_century_is_kept(self):
        # The pc machine cannot hold this year at all.
        self.assert_output("set_after_range_of_pc", [
            "Setting RTC to time: 2100-02-28 23:59:58.0 +00:00:00",
            "RTC time is 2100-02-28 23:59:58.0 +00:00:00",
        ])


if __name__ == "__main__":
    unittest.main()
