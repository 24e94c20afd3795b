# SPDX-License-Identifier: Apache-2.0
"""read-rtc and set-rtc against the kernel's rtc_cmos driver in a VM.

One VM per machine type runs every case of that machine; the tests then
compare the recorded output. The two machine types give RTCs that take
different ranges of years: both refuse years before 1970 (the kernel's RTC
core); "pc" refuses 2070 and later (its ACPI tables are too old for the
kernel to use the century register, so it keeps two-digit years 1970-2069),
"q35" refuses 2156 and later (a year offset from 1900 above 255). The
refusal is EINVAL in every case. The arm64 machine "virt" has a PL031, a
32-bit count of seconds since 1970: before 1970 the kernel's RTC core refuses
with EINVAL, after its last second (2106-02-07 06:28:15) the driver with
ERANGE.
"""
import calendar
import math
import unittest

import velk
import vmlib
from report_text import epoch_of_rtc_line

RTC = "/dev/rtc0"
START = "2024-03-01T12:00:00"
START_EPOCH = calendar.timegm((2024, 3, 1, 12, 0, 0))


def shown(date_time, offset="+00:00:00"):
    """"YYYY-MM-DD HH:MM:SS" as the program prints it."""
    date, clock = date_time.split()
    hour, rest = clock.split(":", 1)
    return f"{date} {int(hour)}:{rest}.0 {offset}"


def script_for(first, last, before, after, after_by_offset):
    """The guest script of one machine whose RTC takes the times from first
    to last (UTC, "YYYY-MM-DD HH:MM:SS"), and refuses before and after, and
    after_by_offset (at +02:00:00)."""
    return f"""
export NO_COLOR=1
V=velk-check-time
D={RTC}

# The guest's uptime now, to bound the RTC's seconds from here on.
stamp() {{ cat /proc/uptime >/out/$1.uptime; }}

# Straight after boot: the RTC holds the VM's start time. Around the read,
# the system clock, and the RTC as the kernel reads it with the uptime.
vm_case date_before date -u +%s
vm_case clocks_before sh -c '{vmlib.CLOCKS}'
vm_case read_start $V read-rtc --rtc-device $D
vm_case clocks_after sh -c '{vmlib.CLOCKS}'
vm_case date_after date -u +%s

# A date-time at +02:00:00 goes in with its wall-clock fields.
settle
stamp set_offset
vm_case set_offset $V set-rtc --rtc-device $D --date-time "2024-01-01 00:30:00 +02:00:00"
vm_case read_after_set $V read-rtc --rtc-device $D
stamp read_after_set

# The first and the last second the driver takes.
settle
vm_case set_first $V set-rtc --rtc-device $D --date-time "{first} +00:00:00"
settle
vm_case set_last $V set-rtc --rtc-device $D --date-time "{last} +00:00:00"

# Refused by the driver; each starts from a known value.
stamp known_value
$V set-rtc --rtc-device $D --date-time "2024-06-15 12:00:00 +00:00:00" >/dev/null
vm_case set_before_range $V set-rtc --rtc-device $D --date-time "{before} +00:00:00"
vm_case set_after_range $V set-rtc --rtc-device $D --date-time "{after} +00:00:00"
# Inside the range at UTC, but not by the wall clock.
vm_case set_after_range_by_offset $V set-rtc --rtc-device $D --date-time "{after_by_offset} +02:00:00"
vm_case read_after_refused $V read-rtc --rtc-device $D
stamp read_after_refused

# Not root: the node is root's only, then open to all but setting the time
# needs CAP_SYS_TIME.
vm_case_as nobody user_open_denied $V read-rtc --rtc-device $D
chmod 666 $D
vm_case_as nobody user_read $V read-rtc --rtc-device $D
vm_case_as nobody user_set $V set-rtc --rtc-device $D --date-time "2030-05-01 10:00:00 +00:00:00"
vm_case read_after_user_set $V read-rtc --rtc-device $D
stamp read_after_user_set
"""


class RtcVmCases:
    """The cases every machine runs; subclasses name the machine."""

    machine = None
    # The first and the last time the RTC takes, the times just outside at
    # UTC and by the wall clock at +02:00:00, and the errors of the refusals
    # below and above.
    first = last = before = after = after_by_offset = None
    refused_before = refused_after = (
        "error setting RTC to time: EINVAL: Invalid argument")
    extra_script = ""
    # Called before each set whose read-back is compared exactly.
    settle = "settle() { :; }\n"

    @classmethod
    def setUpClass(cls):
        script = cls.settle + script_for(cls.first, cls.last, cls.before, cls.after,
                            cls.after_by_offset) + cls.extra_script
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

    def rtc_read(self, name):
        """The time of a successful read-rtc, in seconds since 1970."""
        out = self.case(name)
        self.assertEqual((out.status, out.stderr, len(out.lines)), (0, "", 1),
                         out)
        got = epoch_of_rtc_line(out.lines[0])
        self.assertIsNotNone(got, out)
        return got

    def uptime(self, stamp):
        return float(self.vm.files[stamp + ".uptime"].split()[0])

    def assert_rtc_near(self, name, expected_epoch, since):
        """A read of an RTC that was set to expected_epoch after the stamp
        `since`: at most as many seconds on as the host's clock, which runs the
        RTC, can have given from that stamp to the read's stamp (by the
        guest's clock and the rate of the two), and one for the RTC's
        partial second."""
        got = self.rtc_read(name)
        rate = vmlib.host_seconds_per_guest_second(
            self.vm, *vmlib.clocks(self.case("clocks_after").stdout))
        slack = math.ceil((self.uptime(name) - self.uptime(since) + 0.01) * rate) + 1
        self.assertGreaterEqual(got, expected_epoch)
        self.assertLessEqual(got, expected_epoch + slack, f"rate {rate}")

    def test_read_rtc_prints_the_start_time(self):
        got = self.rtc_read("read_start")
        # The RTC as the kernel read it just before and just after: one clock,
        # no slack.
        rtc_before, _ = vmlib.clocks(self.case("clocks_before").stdout)
        rtc_after, uptime_after = vmlib.clocks(self.case("clocks_after").stdout)
        self.assertLessEqual(rtc_before, got)
        self.assertLessEqual(got, rtc_after)
        # The RTC started at START when qemu did and runs from the host's
        # clock: no longer than qemu ran.
        self.assertGreaterEqual(got, START_EPOCH)
        self.assertLessEqual(got, START_EPOCH + math.ceil(self.vm.host_seconds) + 1)
        # The kernel set the system clock from the RTC at boot, to the whole
        # second, and the guest's clock has run at its own rate since: the
        # two agree to within the seconds they parted by (measured) and a
        # second of each reading's rounding.
        drift = vmlib.clock_drift(self.vm, rtc_after, uptime_after)
        slack = math.ceil(drift) + 2
        before = int(self.case("date_before").stdout)
        after = int(self.case("date_after").stdout)
        self.assertLessEqual(before - slack, got, f"drift {drift}")
        self.assertLessEqual(got, after + slack, f"drift {drift}")

    def test_set_rtc_writes_the_wall_clock_fields(self):
        self.assert_output("set_offset", [
            "Setting RTC to time: 2024-01-01 0:30:00.0 +02:00:00",
            "RTC time is 2024-01-01 0:30:00.0 +00:00:00",
        ])

    def test_read_rtc_after_set_rtc_agrees(self):
        self.assert_rtc_near("read_after_set",
                             calendar.timegm((2024, 1, 1, 0, 30, 0)), "set_offset")

    def test_first_and_last_year_are_taken(self):
        self.assert_output("set_first", [
            f"Setting RTC to time: {shown(self.first)}",
            f"RTC time is {shown(self.first)}",
        ])
        self.assert_output("set_last", [
            f"Setting RTC to time: {shown(self.last)}",
            f"RTC time is {shown(self.last)}",
        ])

    def test_years_outside_the_range_are_refused(self):
        cases = {
            "set_before_range": (shown(self.before), self.refused_before),
            "set_after_range": (shown(self.after), self.refused_after),
            "set_after_range_by_offset":
                (shown(self.after_by_offset, "+02:00:00"), self.refused_after),
        }
        for name, (time_shown, error) in cases.items():
            with self.subTest(name):
                velk.assert_unhandled(
                    self, self.case(name), error,
                    before=[f"Setting RTC to time: {time_shown}"])

    def test_refused_set_leaves_the_rtc_alone(self):
        self.assert_rtc_near("read_after_refused",
                             calendar.timegm((2024, 6, 15, 12, 0, 0)), "known_value")

    def test_non_root_cannot_open_a_root_only_node(self):
        velk.assert_unhandled(
            self, self.case("user_open_denied"),
            "error opening the RTC: Permission denied (os error 13)")

    def test_non_root_reads_but_may_not_set(self):
        self.rtc_read("user_read")
        velk.assert_unhandled(
            self, self.case("user_set"),
            "error setting RTC to time: EACCES: Permission denied",
            before=["Setting RTC to time: 2030-05-01 10:00:00.0 +00:00:00"])
        # The refused write changed nothing.
        self.assert_rtc_near("read_after_user_set",
                             calendar.timegm((2024, 6, 15, 12, 0, 0)), "known_value")


class YearsRtcCases(RtcVmCases):
    """An RTC that takes whole years, first_year to last_year."""

    first_year = last_year = None

    @classmethod
    def setUpClass(cls):
        cls.first = f"{cls.first_year}-01-01 00:00:00"
        cls.last = f"{cls.last_year}-12-31 23:59:58"
        cls.before = f"{cls.first_year - 1}-12-31 23:59:59"
        cls.after = f"{cls.last_year + 1}-01-01 00:00:00"
        # {last_year}-12-31 22:30 at UTC.
        cls.after_by_offset = f"{cls.last_year + 1}-01-01 00:30:00"
        super().setUpClass()


class PcRtcTest(YearsRtcCases, unittest.TestCase):
    machine = "pc"
    first_year, last_year = vmlib.RTC_YEARS["pc"]


class Q35RtcTest(YearsRtcCases, unittest.TestCase):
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


class VirtRtcTest(RtcVmCases, unittest.TestCase):
    """The PL031 on arm64: its range ends inside a year, at the last second
    of an unsigned 32-bit count."""
    machine = "virt"
    # The PL031 keeps the phase of its seconds when set: a read-back is one
    # second late when the count ticks between set and read, so the sets
    # compared exactly come just after a tick.
    settle = ("settle() { vm_wait_change velk-check-time read-rtc "
              "--rtc-device /dev/rtc0; }\n")
    first, last = vmlib.PL031_RANGE
    before = "1969-12-31 23:59:59"
    after = "2106-02-07 06:28:16"
    after_by_offset = "2106-02-07 06:30:00"
    refused_after = ("error setting RTC to time: ERANGE: "
                     "Numerical result out of range")
    extra_script = """
vm_case set_last_year_of_q35 $V set-rtc --rtc-device $D --date-time "2155-12-31 23:59:59 +00:00:00"
"""

    def test_q35s_last_year_is_past_the_counter(self):
        velk.assert_unhandled(
            self, self.case("set_last_year_of_q35"), self.refused_after,
            before=["Setting RTC to time: 2155-12-31 23:59:59.0 +00:00:00"])


if __name__ == "__main__":
    unittest.main()
