# SPDX-License-Identifier: Apache-2.0
"""The lean link, read from the binary itself with the build's readelf (the
cross one for a cross build): the plugin needs libc and the loader alone, as
the C++ runtime is linked in and fmt is used header-only."""
import os
import re
import subprocess
import unittest

BINARY = os.environ["VELK_BINARY"]
READELF = os.environ["VELK_READELF"]


def readelf(option):
    done = subprocess.run([READELF, "-W", option, BINARY], capture_output=True,
                          text=True, timeout=60, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise AssertionError(f"{READELF} {option} failed: {done.stderr}")
    return done.stdout


class LeanLink(unittest.TestCase):
    def test_libc_and_the_loader_alone(self):
        interpreter = re.findall(r"Requesting program interpreter: (\S+)\]",
                                 readelf("-l"))
        self.assertEqual(len(interpreter), 1, interpreter)
        loader = os.path.basename(interpreter[0])
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]",
                            readelf("-d"))
        self.assertLessEqual(set(needed), {"libc.so.6", loader}, needed)
        self.assertIn("libc.so.6", needed)


if __name__ == "__main__":
    unittest.main()
