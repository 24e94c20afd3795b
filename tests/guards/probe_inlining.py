#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when the jump search's probe is no longer inlined into its loop.

    probe_inlining.py BINARY

jumps/search.cc marks the probe and the stop poll always_inline, and
jumps/check_time.h the probe's check; without that GCC 12 calls them out of
line, and the search costs 12 to 17 % more instructions a probe
(bench/jumps_search_bench under callgrind). The first two probes and the
batch flush are noinline, so that the loop holds one copy of the probe.
"""
import re
import subprocess
import sys

# Functions that must not exist out of line.
INLINED = {
    "the probe and the stop poll": r"^velk::search_jumps\(.*\)::\{lambda\(.*\)#\d+\}::operator\(\)",
    "the probe's check": r"^velk::check_time\(velk::RtcAccess const&",
}
# Functions that must.
OUT_OF_LINE = {
    "the first two probes": r"bisect_seconds<.*::\{lambda\(velk::DateTime const&\)#\d+\}::operator\(\)",
    "the batch flush": r"bisect_seconds<.*::\{lambda\(\)#\d+\}::operator\(\)\(\) const( \[clone [^]]+\])*$",
}


def main():
    binary = sys.argv[1]
    out = subprocess.run(["nm", "-C", "--defined-only", binary],
                         capture_output=True, text=True, check=True).stdout
    names = [line.split(" ", 2)[2] for line in out.splitlines()
             if len(line.split(" ", 2)) == 3 and line.split(" ", 2)[1] in "tTwW"]
    failures = []
    for what, pattern in INLINED.items():
        found = [n for n in names if re.search(pattern, n)]
        if found:
            failures.append(f"out of line: {what} ({found[0]})")
    for what, pattern in OUT_OF_LINE.items():
        if not any(re.search(pattern, n) for n in names):
            failures.append(f"inlined into the loop: {what}")
    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print(f"{binary}: the probe is inlined into the search's loop")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
