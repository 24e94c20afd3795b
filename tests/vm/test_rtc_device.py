# SPDX-License-Identifier: Apache-2.0
"""The RTC device module's own tests, on a real kernel RTC driver: rtc_cmos
on amd64, rtc-pl031 on arm64."""
import os
import unittest

import vmlib


class RtcDeviceTest(unittest.TestCase):
    def test_device_module_on_a_real_rtc(self):
        binary = os.environ["VELK_RTC_DEVICE_TEST"]
        vm = vmlib.run_in_vm(
            "vm_case device hw_clock_dev_device_test --gtest_color=no",
            machine=vmlib.machine_for(binary), rtc_base="2024-01-01T00:00:00",
            timeout=120,
            binaries=[binary])
        self.assertEqual(vm.status, 0, vm.describe())
        out = vm.case("device")
        self.assertEqual(out.status, 0, out.stdout + out.stderr)
        self.assertIn("[  PASSED  ] 2 tests.", out.lines, out.stdout)


if __name__ == "__main__":
    unittest.main()
