# SPDX-License-Identifier: Apache-2.0
"""ntp-drift against a real NTP server: chronyd on loopback."""
import os
import socket
import unittest

import velk
from chrony_server import Chronyd, port_taken
from ntp_helpers import assert_offset_report, ntp_drift


class AgainstChronyd(unittest.TestCase):
    def test_ok_with_an_offset_below_a_millisecond(self):
        with Chronyd() as chronyd:
            def run():
                return ntp_drift(f"127.0.0.1:{chronyd.port}", warning="1s", critical="2s",
                                 env=velk.clean_env(NO_COLOR="1")), None

            # chronyd serves the system clock, so the offset is what the
            # exchange itself adds: under a millisecond, no ms or s part.
            assert_offset_report(self, run,
                                 "OK: System time and NTP time differ by less than 1s", 0,
                                 r"Clock offset: (0s|-?(\d{1,3}µs)?(\d{1,3}ns)?),")
            log = chronyd.log_text()
        # It never took control of the machine's clock.
        self.assertIn("Disabled control of system clock", log)

    def test_perfdata_of_a_real_server(self):
        # chronyd serves its local clock at stratum 10.
        with Chronyd() as chronyd:
            def run():
                return ntp_drift(f"127.0.0.1:{chronyd.port}", warning="1s", critical="2s",
                                 more=["--perfdata"]), None

            assert_offset_report(self, run,
                                 "OK: System time and NTP time differ by less than 1s", 0,
                                 r"Clock offset: (0s|-?(\d{1,3}µs)?(\d{1,3}ns)?),",
                                 perfdata=("1", "2", 10))

    def test_chronyd_runs_from_its_own_files_and_stops_by_pid(self):
        with Chronyd() as chronyd:
            # The port is held: a plain bind fails while chronyd runs.
            self.assertTrue(port_taken(chronyd.port))
            with open(chronyd.pidfile) as f:
                self.assertEqual(int(f.read().strip()), chronyd.proc.pid)
            pid = chronyd.proc.pid
        self.assertIsNotNone(chronyd.proc.returncode)
        with self.assertRaises(ProcessLookupError):
            os.kill(pid, 0)
        self.assertFalse(port_taken(chronyd.port))

    def test_refuses_a_taken_port(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        holder.bind(("127.0.0.1", 0))
        try:
            chronyd = Chronyd(port=holder.getsockname()[1])
            with self.assertRaises(RuntimeError):
                with chronyd:
                    pass
            self.assertIsNone(chronyd.proc)
        finally:
            holder.close()


if __name__ == "__main__":
    unittest.main()
