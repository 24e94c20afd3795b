"""read-rtc and set-rtc on device paths that are no RTC; no VM needed."""
import os
import re
import tempfile
import unittest

import velk

ERROR_RECORD = re.compile(
    r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ERROR velk_check_time: (.*)$")

SET_ARGS = ["--date-time", "2024-01-01 00:30:00 +02:00:00"]
SETTING_LINE = "Setting RTC to time: 2024-01-01 0:30:00.0 +02:00:00"


class NoRtcTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="velk-rtc-host-")
        self.dir = self.tmp.name
        self.file = os.path.join(self.dir, "not-an-rtc")
        with open(self.file, "w") as f:
            f.write("hello\n")

    def tearDown(self):
        self.tmp.cleanup()

    def assert_unhandled(self, result, before, message):
        """before, then the unhandled-error report of `message`, status 3."""
        self.assertEqual((result.status, result.stderr), (3, ""), result)
        lines = result.lines
        self.assertEqual(len(lines), len(before) + 3, result)
        self.assertEqual(lines[:len(before) + 1],
                         before + ["UNKNOWN: Unhandled error:"], result)
        record = ERROR_RECORD.match(lines[len(before) + 1])
        self.assertIsNotNone(record, result)
        self.assertEqual(record.group(1), message)
        self.assertEqual(lines[-1], message)

    def test_missing_device(self):
        missing = os.path.join(self.dir, "rtc0")
        message = "error opening the RTC: No such file or directory (os error 2)"
        self.assert_unhandled(
            velk.run("read-rtc", "--rtc-device", missing), [], message)
        # set-rtc says what it is about to do before it touches the device.
        self.assert_unhandled(
            velk.run("set-rtc", "--rtc-device", missing, *SET_ARGS),
            [SETTING_LINE], message)

    def test_path_below_a_regular_file(self):
        below = os.path.join(self.file, "rtc0")
        self.assert_unhandled(
            velk.run("read-rtc", "--rtc-device", below), [],
            "error opening the RTC: Not a directory (os error 20)")

    def test_readable_non_rtc_opens_and_the_ioctl_fails(self):
        # A regular file, a directory and a character device that is no RTC:
        # all open read-only, and the kernel refuses the time ioctls.
        for path in (self.file, self.dir, "/dev/null"):
            with self.subTest(path):
                self.assert_unhandled(
                    velk.run("read-rtc", "--rtc-device", path), [],
                    "error reading time from RTC: "
                    "ENOTTY: Inappropriate ioctl for device")
                self.assert_unhandled(
                    velk.run("set-rtc", "--rtc-device", path, *SET_ARGS),
                    [SETTING_LINE],
                    "error setting RTC to time: "
                    "ENOTTY: Inappropriate ioctl for device")
        with open(self.file) as f:
            self.assertEqual(f.read(), "hello\n")

    def test_stdout_log_layer_off_leaves_only_the_report(self):
        # The default filters show the ERROR record; with the log layer off
        # only the program's own lines are left.
        result = velk.run("read-rtc", "--rtc-device", self.file,
                          env=velk.clean_env(NO_COLOR="1",
                                             VELK_CHECK_TIME_STDOUT_LOG="off"))
        self.assertEqual((result.lines, result.stderr, result.status), ([
            "UNKNOWN: Unhandled error:",
            "error reading time from RTC: ENOTTY: Inappropriate ioctl for device",
        ], "", 3))


if __name__ == "__main__":
    unittest.main()
