# SPDX-License-Identifier: Apache-2.0
"""find-rtc-jumps on the host: what is refused before the RTC is opened, and
what happens on a device node that is no RTC.

The device paths here do not exist or are /dev/null: a usage error that the
program only found after opening the device would show up as an open error
instead of status 2.
"""
import unittest

import velk

MISSING = "/nonexistent/rtc-for-velk-tests"
USAGE_TAIL = "\nRun with --help for more information.\n"
OPEN_FAILED = "error opening the RTC: No such file or directory (os error 2)"


def find_jumps(device, start="2024-01-01 00:00:00 +00:00:00", duration="8s",
               *extra):
    return velk.run("find-rtc-jumps", "--rtc-device", device,
                    "--start-time", start,
                    "--check-interval-duration", duration,
                    "--resolution-no-jump", "4s", "--resolution-jump", "1s",
                    *extra)


class UsageErrorTest(unittest.TestCase):
    def assert_usage_error(self, result, message):
        self.assertEqual((result.status, result.stdout, result.stderr),
                         (2, "", message + USAGE_TAIL), result)

    def test_refused_before_the_device_is_opened(self):
        cases = [
            ("zero check bucket", ("2024-01-01 00:00:00 +00:00:00", "8s",
                                   "--check-bucket-size", "0s"),
             "--check-bucket-size must not be zero"),
            ("zero result bucket", ("2024-01-01 00:00:00 +00:00:00", "8s",
                                    "--result-bucket-size", "0"),
             "--result-bucket-size must not be zero"),
            ("start before 1900", ("1899-12-31 23:59:59 +00:00:00", "8s"),
             "year 1899 is before 1900"),
            # The RTC gets UTC: 00:30 at +01:00 is still in 1899.
            ("start before 1900 in UTC", ("1900-01-01 00:30:00 +01:00:00", "1s"),
             "year 1899 is before 1900"),
            ("end in 2155", ("2154-12-31 23:59:50 +00:00:00", "10s"),
             "year 2155 is 2155 or later"),
            ("start in 2155", ("2155-01-01 00:00:00 +00:00:00", "0s"),
             "year 2155 is 2155 or later"),
            ("end beyond the date-time range",
             ("2024-01-01 00:00:00 +00:00:00", "10000y"),
             "resulting value is out of range"),
        ]
        for name, (start, duration, *extra), message in cases:
            with self.subTest(name):
                self.assert_usage_error(
                    find_jumps(MISSING, start, duration, *extra), message)

    def test_the_edges_of_the_years_are_accepted(self):
        # Accepted, so the program goes on to open the device.
        for start, duration in [("1900-01-01 00:00:00 +00:00:00", "8s"),
                                ("2154-12-31 23:59:50 +00:00:00", "9s")]:
            with self.subTest(start):
                result = find_jumps(MISSING, start, duration)
                self.assertEqual(result.status, 3, result)
                self.assertEqual(result.lines[-1], OPEN_FAILED)


class DeviceErrorTest(unittest.TestCase):
    def test_missing_device(self):
        velk.assert_unhandled(self, find_jumps(MISSING), OPEN_FAILED)

    def test_duration_beyond_the_signed_range(self):
        # Converted after the device is open, before any probe.
        velk.assert_unhandled(
            self, find_jumps("/dev/null", "2024-01-01 00:00:00 +00:00:00",
                             "100000000000000000000s"),
            "error converting an unsigned duration into a signed duration: "
            "Source value is out of range for the target type")

    def test_device_that_is_no_rtc(self):
        velk.assert_unhandled(
            self, find_jumps("/dev/null"),
            "error setting RTC to time: ENOTTY: Inappropriate ioctl for device")


if __name__ == "__main__":
    unittest.main()
