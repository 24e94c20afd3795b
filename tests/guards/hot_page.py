#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when the jump finder's probe loop no longer fits one page of code.

    hot_page.py BINARY

The functions of the loop are marked hot, and the link script of
cmake/startup_order.cmake starts .text.hot on a page of its own: the walk over
whole seconds, its date-times, the signal poll and the two ioctls. Under an
emulator that flushes its TLB at every system call, each page a probe touches
costs a refill twice per probe (bench/jumps_vm).
"""
import re
import subprocess
import sys

PAGE = 4096
# Each pattern must match at least one function; the largest match counts.
HOT = {
    "the whole-second walk": r"^_ZN4velk12_GLOBAL__N_114bisect_seconds",
    "its date-times": r"^_ZN4velk10CheckTimes2at",
    "the signal poll": r"^_ZN4velk11SignalWatch7pendingEv$",
    "RTC_RD_TIME": r"^_ZN3rtc3ffi11rtc_rd_time",
    "RTC_SET_TIME": r"^_ZN3rtc3ffi12rtc_set_time",
}


def main():
    binary = sys.argv[1]
    out = subprocess.run(["nm", "-S", "--defined-only", binary],
                         capture_output=True, text=True, check=True).stdout
    functions = []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in "tTwW":
            functions.append((fields[3], int(fields[0], 16), int(fields[1], 16)))
    failures = []
    spans = []
    for what, pattern in HOT.items():
        matches = [f for f in functions if re.search(pattern, f[0])]
        if not matches:
            failures.append(f"no function for {what} ({pattern})")
            continue
        name, start, size = max(matches, key=lambda f: f[2])
        print(f"{what}: {start:#x}, {size} bytes")
        spans.append((start, start + size))
    if spans:
        low = min(s for s, _ in spans)
        high = max(e for _, e in spans)
        if low // PAGE != (high - 1) // PAGE:
            failures.append(f"the loop spans {low:#x} to {high:#x}, more than one page")
    for failure in failures:
        print(f"FAIL: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
