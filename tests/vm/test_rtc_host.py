# SPDX-License-Identifier: Apache-2.0
"""read-rtc and set-rtc on device paths that are no RTC; no VM needed."""
import os
import tempfile
import unittest

import velk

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

    def test_missing_device(self):
        missing = os.path.join(self.dir, "rtc0")
        message = "error opening the RTC: No such file or directory (os error 2)"
        velk.assert_unhandled(
            self, velk.run("read-rtc", "--rtc-device", missing), message)
        # set-rtc says what it is about to do before it touches the device.
        velk.assert_unhandled(
            self, velk.run("set-rtc", "--rtc-device", missing, *SET_ARGS),
            message, before=[SETTING_LINE])

    def test_path_below_a_regular_file(self):
        below = os.path.join(self.file, "rtc0")
        velk.assert_unhandled(
            self, velk.run("read-rtc", "--rtc-device", below),
            "error opening the RTC: Not a directory (os error 20)")

    def test_readable_non_rtc_opens_and_the_ioctl_fails(self):
        # A regular file, a directory and a character device that is no RTC:
        # all open read-only, and the kernel refuses the time ioctls.
        for path in (self.file, self.dir, "/dev/null"):
            with self.subTest(path):
                velk.assert_unhandled(
                    self, velk.run("read-rtc", "--rtc-device", path),
                    "error reading time from RTC: "
                    "ENOTTY: Inappropriate ioctl for device")
                velk.assert_unhandled(
                    self, velk.run("set-rtc", "--rtc-device", path, *SET_ARGS),
                    "error setting RTC to time: "
                    "ENOTTY: Inappropriate ioctl for device",
                    before=[SETTING_LINE])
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
