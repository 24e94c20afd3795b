# SPDX-License-Identifier: Apache-2.0
"""find-rtc-jumps against real kernel RTC drivers in qemu VMs: rtc_cmos on
amd64, rtc-pl031 on arm64.

The emulated MC146818 and PL031 keep every time they take, so a search finds
no jump; what differs between the machine types is which times the driver
takes. All refuse years before 1970 (the kernel's RTC core). "pc" has no
century register in its ACPI tables and refuses 2070 and later; "q35" keeps
the century. The PL031 of "virt" counts 32 bits of seconds and refuses what
lies after 2106-02-07 06:28:15 with ERANGE. Every search, complete or cut short, must leave the RTC at the
current time; what is refused before the search must leave it alone.
"""
import calendar
import math
import re
import unittest

import velk
import vmlib
from report_text import epoch_of_rtc_line

START = "2024-03-01T12:00:00"
PATTERN_2024_0_8 = "01111100 0000 00001 00000 000000 00__00"
# 2106-02-07 06:28:05 to 06:28:15, observed on the PL031.
LAST_SECONDS_PATTERN = "11001110 0001 00111 00110 011100 00____"
MARK = "2030-01-01 00:00:00 +00:00:00"
MARK_EPOCH = calendar.timegm((2030, 1, 1, 0, 0, 0))

LOG_RECORD = re.compile(
    r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (DEBUG|TRACE) "
    r"(?:do_stuff: )?velk_check_time: (.*)$")
PROBE = re.compile(
    r"^At (2024-03-01 \d\d:\d\d:\d\d): Checked time (.*) got (.*) \(offset (.*)\)$")
USAGE_TAIL = "\nRun with --help for more information.\n"


def report_line(first, last, offset, relative, pattern):
    """A report line: the five columns, as the report lays them out."""
    return f"{first:<19} {last:<19} {offset:>19} {relative:>19} {pattern}"


SCRIPT_HEAD = r"""
export NO_COLOR=1
V=velk-check-time
D=/dev/rtc0

# The RTC and the uptime before anything sets the RTC: the rate of the host's
# clock, which runs the RTC, against the guest's.
vm_case clocks_boot sh -c '""" + vmlib.CLOCKS + r"""'

# jumps NAME START DURATION NO_JUMP JUMP [OPTION...]
jumps() {
  _name=$1 _start=$2 _duration=$3 _no_jump=$4 _jump=$5
  shift 5
  settle
  vm_case "$_name" $V find-rtc-jumps --rtc-device $D --start-time "$_start" \
      --check-interval-duration "$_duration" --resolution-no-jump "$_no_jump" \
      --resolution-jump "$_jump" "$@"
}

# rtc_now NAME: the system time, then what the RTC holds.
rtc_now() {
  date -u +%s >"/out/$1.date"
  vm_case "$1" $V read-rtc --rtc-device $D
}

# stopped SIGNAL: a long search cut short by SIGNAL once it has probed.
stopped() {
  mkdir -p /tmp/$1
  VELK_CHECK_TIME_LOG_DIR=/tmp/$1 VELK_CHECK_TIME_LOG=velk_check_time=debug \
    $V find-rtc-jumps --rtc-device $D --start-time "2024-01-01 00:00:00 +00:00:00" \
      --check-interval-duration 1000000s --resolution-no-jump 1s \
      --resolution-jump 1s >/out/stopped_$1.stdout 2>/out/stopped_$1.stderr &
  _pid=$!
  _i=0
  while [ $_i -lt 100 ] && ! grep -q 'Checked time' /tmp/$1/velk_check_time.log 2>/dev/null; do
    sleep 0.1
    _i=$((_i + 1))
  done
  sleep 0.3
  kill -$1 $_pid
  wait $_pid
  echo $? >/out/stopped_$1.status
  cp /tmp/$1/velk_check_time.log /out/stopped_$1.log
  rtc_now after_stopped_$1
}

jumps nojump "2024-01-01 00:00:00 +00:00:00" 8s 4s 1s
rtc_now after_nojump
jumps nojump_hour "2024-01-01 00:00:00 +00:00:00" 1h 10m 1s
rtc_now after_nojump_hour
mkdir /tmp/log
settle
vm_case logged env VELK_CHECK_TIME_LOG_DIR=/tmp/log $V find-rtc-jumps \
    --rtc-device $D --start-time "2024-01-01 00:00:00 +00:00:00" \
    --check-interval-duration 8s --resolution-no-jump 4s --resolution-jump 1s
cp /tmp/log/velk_check_time.log /out/logged.log
rtc_now after_logged
stopped TERM
stopped HUP
"""

# From here on the RTC holds a mark that only a write changes.
SCRIPT_UNTOUCHED = r"""
cut -d' ' -f1 /proc/uptime >/out/mark.uptime
$V set-rtc --rtc-device $D --date-time "%s" >/dev/null
jumps usage_zero_bucket "2024-01-01 00:00:00 +00:00:00" 8s 4s 1s --check-bucket-size 0s
jumps usage_1899 "1899-12-31 23:59:59 +00:00:00" 8s 4s 1s
jumps usage_2155 "2154-12-31 23:59:50 +00:00:00" 10s 4s 1s
jumps usage_range "2024-01-01 00:00:00 +00:00:00" 10000y 4s 1s
jumps too_long "2024-01-01 00:00:00 +00:00:00" 100000000000000000000s 4s 1s
# The first probe is refused: nothing changed, nothing to set back.
jumps refused_1970 "1969-12-31 23:59:50 +00:00:00" 20s 1s 1s
vm_case untouched $V read-rtc --rtc-device $D
cut -d' ' -f1 /proc/uptime >/out/untouched.uptime
""" % MARK


class JumpsVmCases:
    """What every machine runs; subclasses name the machine and add cases."""

    machine = None
    extra_script = ""
    # Called before each search whose report shows every read-back.
    settle = "settle() { :; }\n"

    @classmethod
    def setUpClass(cls):
        script = cls.settle + SCRIPT_HEAD + cls.extra_script + SCRIPT_UNTOUCHED
        cls.vm = vmlib.run_in_vm(script, machine=cls.machine, rtc_base=START,
                                 timeout=240)
        if cls.vm.status != 0:
            raise AssertionError(f"the VM run failed: {cls.vm.describe()}")

    def case(self, name):
        return self.vm.case(name)

    def assert_report(self, name, lines):
        out = self.case(name)
        self.assertEqual((out.lines, out.stderr, out.status), (lines, "", 0),
                         name)

    def assert_rtc_is_current(self, name):
        """The RTC read right after the system time agrees with it."""
        out = self.case(name)
        self.assertEqual((out.status, out.stderr, len(out.lines)), (0, "", 1),
                         out)
        rtc = epoch_of_rtc_line(out.lines[0])
        self.assertIsNotNone(rtc, out)
        system = int(self.vm.files[name + ".date"])
        self.assertLessEqual(abs(rtc - system), 2, out)

    def test_interval_without_a_jump_gives_one_entry(self):
        self.assert_report("nojump", [
            "Calculated minimal offset is 0s",
            report_line("2024-01-01 00:00:00", "2024-01-01 00:00:08", "0s",
                        "0s", PATTERN_2024_0_8),
        ])
        # Probed at 0, 1800, 3600 s and the mid points down to 450 s apart.
        self.assert_report("nojump_hour", [
            "Calculated minimal offset is 0s",
            report_line("2024-01-01 00:00:00", "2024-01-01 01:00:00", "0s",
                        "0s", "01111100 0000 00001 0000_ ______ 0____0"),
        ])

    def test_rtc_is_current_after_each_search(self):
        for name in ("after_nojump", "after_nojump_hour", "after_logged"):
            with self.subTest(name):
                self.assert_rtc_is_current(name)

    def test_probes_and_mid_points_are_logged_in_order(self):
        self.assert_report("logged", [
            "Calculated minimal offset is 0s",
            report_line("2024-01-01 00:00:00", "2024-01-01 00:00:08", "0s",
                        "0s", PATTERN_2024_0_8),
        ])
        # The probes at DEBUG, the mid point and the bucket comparisons at
        # TRACE, in the order they happened.
        events = []
        for line in self.vm.files["logged.log"].decode().splitlines():
            record = LOG_RECORD.match(line)
            if not record or record.group(2).startswith(("Options", "Exiting")):
                continue
            probe = PROBE.match(record.group(2))
            events.append((record.group(1),
                           probe.groups()[1:] if probe else record.group(2)))
        t = "2024-01-01 00:00:0"
        same = ("TRACE", "Checking if 0s and 0s belong into the same bucket "
                         "(calculated buckets are 0s and 0s)")
        self.assertEqual(events, [
            ("DEBUG", (t + "0", t + "0", "0s")),
            ("DEBUG", (t + "8", t + "8", "0s")),
            ("TRACE", f"Calculated mid point between {t}0 and {t}8 to be {t}4"),
            ("DEBUG", (t + "4", t + "4", "0s")),
            same,
            same,
        ])

    def test_signal_sets_the_rtc_back_and_ends_with_its_status(self):
        for signal, number in (("TERM", 15), ("HUP", 1)):
            with self.subTest(signal):
                status = int(self.vm.files[f"stopped_{signal}.status"])
                self.assertEqual(status, 128 + number)
                self.assertEqual(self.vm.files[f"stopped_{signal}.stdout"], b"")
                self.assertEqual(self.vm.files[f"stopped_{signal}.stderr"], b"")
                log = self.vm.files[f"stopped_{signal}.log"].decode()
                # The search had moved the RTC to 2024-01-01 when it was
                # stopped, and had not finished.
                self.assertIn("Checked time 2024-01-01 ", log)
                self.assertNotIn("Exiting", log)
                self.assert_rtc_is_current(f"after_stopped_{signal}")

    def test_usage_errors_leave_the_rtc_alone(self):
        cases = {
            "usage_zero_bucket": "--check-bucket-size must not be zero",
            "usage_1899": "year 1899 is before 1900",
            "usage_2155": "year 2155 is 2155 or later",
            "usage_range": "resulting value is out of range",
        }
        for name, message in cases.items():
            with self.subTest(name):
                out = self.case(name)
                self.assertEqual((out.status, out.stdout, out.stderr),
                                 (2, "", message + USAGE_TAIL))
        velk.assert_unhandled(
            self, self.case("too_long"),
            "error converting an unsigned duration into a signed duration: "
            "Source value is out of range for the target type")
        velk.assert_unhandled(
            self, self.case("refused_1970"),
            "error setting RTC to time: EINVAL: Invalid argument")
        # Still the mark, as many seconds on as the cases took: nothing
        # wrote the RTC.
        out = self.case("untouched")
        rtc = epoch_of_rtc_line(out.lines[0]) if out.lines else None
        self.assertIsNotNone(rtc, out)
        # The guest's seconds from the mark on, as the host's clock (which
        # runs the RTC) gives them at most.
        elapsed = (float(self.vm.files["untouched.uptime"]) -
                   float(self.vm.files["mark.uptime"]) + 0.01)
        rate = vmlib.host_seconds_per_guest_second(
            self.vm, *vmlib.clocks(self.case("clocks_boot").stdout))
        self.assertGreaterEqual(rtc, MARK_EPOCH)
        self.assertLessEqual(rtc, MARK_EPOCH + math.ceil(elapsed * rate) + 1, f"rate {rate}")


class PcJumpsTest(JumpsVmCases, unittest.TestCase):
    machine = "pc"
    extra_script = r"""
# 2070 is refused once the start has been probed; the RTC is set back.
jumps refused_2070 "2069-12-31 23:59:50 +00:00:00" 20s 1s 1s
rtc_now after_refused_2070
jumps last_two_digit_years "2069-12-31 23:59:50 +00:00:00" 9s 1s 1s
rtc_now after_last_two_digit_years
"""

    def test_refused_set_after_a_probe_sets_the_rtc_back(self):
        velk.assert_unhandled(
            self, self.case("refused_2070"),
            "error setting RTC to time: EINVAL: Invalid argument")
        self.assert_rtc_is_current("after_refused_2070")

    def test_search_up_to_the_last_year_it_takes(self):
        self.assert_report("last_two_digit_years", [
            "Calculated minimal offset is 0s",
            report_line("2069-12-31 23:59:50", "2069-12-31 23:59:59", "0s",
                        "0s", "10101001 1011 11111 10111 111011 11____"),
        ])
        self.assert_rtc_is_current("after_last_two_digit_years")


class Q35JumpsTest(JumpsVmCases, unittest.TestCase):
    machine = "q35"
    extra_script = r"""
# The century register carries the search across 2070, where "pc" refuses.
jumps across_2070 "2069-12-31 23:59:50 +00:00:00" 20s 1s 1s
rtc_now after_across_2070
jumps last_year "2154-12-31 23:59:50 +00:00:00" 9s 1s 1s
rtc_now after_last_year
"""

    def test_search_across_2070(self):
        self.assert_report("across_2070", [
            "Calculated minimal offset is 0s",
            report_line("2069-12-31 23:59:50", "2070-01-01 00:00:10", "0s",
                        "0s", "101010__ _0__ ____1 _0___ ___0__ ______"),
        ])
        self.assert_rtc_is_current("after_across_2070")

    def test_search_up_to_the_last_year_a_pattern_holds(self):
        self.assert_report("last_year", [
            "Calculated minimal offset is 0s",
            report_line("2154-12-31 23:59:50", "2154-12-31 23:59:59", "0s",
                        "0s", "11111110 1011 11111 10111 111011 11____"),
        ])
        self.assert_rtc_is_current("after_last_year")


# The PL031 keeps the phase of its seconds when it is set, so a read straight
# after a set is one second late when the count ticks between the two: under
# TCG about once in each second of probing. A search whose report shows every
# read-back starts just after a tick, and its few probes end well before the
# next.
SETTLE_AFTER_TICK = (
    "settle() { vm_wait_change velk-check-time read-rtc --rtc-device /dev/rtc0; }\n")


class VirtJumpsTest(JumpsVmCases, unittest.TestCase):
    machine = "virt"
    settle = SETTLE_AFTER_TICK
    extra_script = r"""
# The last second of the PL031's counter and the ten before it.
jumps last_seconds "2106-02-07 06:28:05 +00:00:00" 10s 1s 1s
rtc_now after_last_seconds
# The end lies past the counter: the start is probed, the end refused, and
# the RTC set back.
jumps past_the_counter "2106-02-07 06:28:00 +00:00:00" 30s 1s 1s
rtc_now after_past_the_counter
"""

    def test_search_up_to_the_last_second_of_the_counter(self):
        self.assert_report("last_seconds", [
            "Calculated minimal offset is 0s",
            report_line("2106-02-07 06:28:05", "2106-02-07 06:28:15", "0s",
                        "0s", LAST_SECONDS_PATTERN),
        ])
        self.assert_rtc_is_current("after_last_seconds")

    def test_refused_set_past_the_counter_sets_the_rtc_back(self):
        velk.assert_unhandled(
            self, self.case("past_the_counter"),
            "error setting RTC to time: ERANGE: Numerical result out of range")
        self.assert_rtc_is_current("after_past_the_counter")


if __name__ == "__main__":
    unittest.main()
