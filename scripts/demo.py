# SPDX-License-Identifier: Apache-2.0
"""Runs both checks against private peers of their own and shows each run.

    PYTHONPATH=tests/testlib /usr/bin/python3 scripts/demo.py BINARY

rtc-drift asks systemd-timedated on a private system bus (a dbus-daemon of
this script's own), ntp-drift asks chronyd serving on 127.0.0.1. The peers are
the tests' own (tests/testlib): no service of the machine is used, and every
process started here is stopped by its PID when the script ends, also on an
error, Ctrl-C, SIGTERM or SIGHUP. Where systemd-timedated cannot give rtc-drift
an OK (a machine without a readable RTC, such as a container), a timedate1
mock (python-dbusmock) whose RTC is 250 ms behind shows the OK report.

Exits 0 once each check has shown an OK result, 1 otherwise.
"""
import contextlib
import os
import shlex
import signal
import sys
import time

import chrony_server
import peers
import velk

STATUS = {0: "OK", 1: "WARNING", 2: "CRITICAL", 3: "UNKNOWN"}
RTC_THRESHOLDS = ["--warning-threshold", "2s", "--critical-threshold", "5s"]
NTP_THRESHOLDS = ["--warning-threshold", "500ms", "--critical-threshold", "2s"]
RTC = "/dev/rtc"  # the device systemd-timedated reads


def show(binary, args, env=None):
    """Runs the binary with args, the variables env added to this script's
    environment; prints the command line, the output and the exit status and
    returns the status."""
    env = env or {}
    print("$ " + shlex.join([f"{k}={v}" for k, v in env.items()] + [binary, *args]),
          flush=True)
    result = velk.run(*args, binary=binary, env=dict(os.environ, **env))
    sys.stdout.write(result.stdout)
    if result.stderr:
        sys.stdout.write("standard error:\n" + result.stderr)
    print(f"exit status {result.status} ({STATUS.get(result.status, 'abnormal')})",
          flush=True)
    return result.status


@contextlib.contextmanager
def running(peer):
    """The peer, stopped on leaving."""
    try:
        yield peer
    finally:
        peer.stop()


def why_no_ok():
    if not os.path.exists(RTC):
        return (f"This machine has no {RTC} (a container, or a VM without an RTC): "
                "systemd-timedated then reports the RTC time as 0, 1970-01-01.")
    if not os.access(RTC, os.R_OK):
        return f"{RTC} is not readable for this user: systemd-timedated cannot read the RTC."
    return "This machine's RTC and system clock differ by more than the thresholds."


def rtc_drift(binary):
    """rtc-drift on a private bus; its last exit status."""
    with contextlib.ExitStack() as stack:
        bus = peers.PrivateBus()
        stack.callback(bus.stop)
        env = {"DBUS_SYSTEM_BUS_ADDRESS": bus.env()["DBUS_SYSTEM_BUS_ADDRESS"]}
        print(f"\nA private system bus: dbus-daemon (PID {bus.pid}) on {bus.socket}")
        with running(peers.start_timedated(bus)) as timedated:
            print(f"\n== rtc-drift against systemd-timedated (PID {timedated.proc.pid}), "
                  "which reads this machine's clocks")
            status = show(binary, ["rtc-drift", *RTC_THRESHOLDS], env)
        if status == 0:
            return status
        print(why_no_ok())
        now = time.time_ns() // 1000
        with running(peers.start_mock(bus, TimeUSec=now, RTCTimeUSec=now - 250_000)) as mock:
            print(f"\n== rtc-drift against a timedate1 mock (PID {mock.proc.pid}) whose "
                  "RTC is 250 ms behind the system clock")
            return show(binary, ["rtc-drift", *RTC_THRESHOLDS], env)


def ntp_drift(binary):
    """ntp-drift against chronyd on loopback; its exit status."""
    with chrony_server.Chronyd() as chronyd:
        print(f"\n== ntp-drift against chronyd (PID {chronyd.proc.pid}) serving this "
              f"machine's clock on 127.0.0.1:{chronyd.port}")
        return show(binary, ["ntp-drift", "--ntp-server", f"127.0.0.1:{chronyd.port}",
                             *NTP_THRESHOLDS])


def interrupt(signum, frame):
    raise KeyboardInterrupt(signal.Signals(signum).name)


def main():
    binary = sys.argv[1]
    # Like Ctrl-C: the peers are stopped on the way out.
    signal.signal(signal.SIGTERM, interrupt)
    signal.signal(signal.SIGHUP, interrupt)
    try:
        statuses = {"rtc-drift": rtc_drift(binary), "ntp-drift": ntp_drift(binary)}
    except KeyboardInterrupt as e:
        name = e.args[0] if e.args else "SIGINT"
        print(f"\nStopped by {name}; every process the demo started has been stopped.",
              file=sys.stderr)
        return 128 + signal.Signals[name]
    print("\nEvery process the demo started has been stopped.")
    failed = [name for name, status in statuses.items() if status != 0]
    if failed:
        print(f"No OK result from {' and '.join(failed)}.", file=sys.stderr)
        return 1
    print("Each check has shown an OK result.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
