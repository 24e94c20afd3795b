#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when the lean binary constructs the standard streams at start-up.

    stream_init.py BINARY

With libstdc++ 12 and a static libstdc++, std::ios_base::Init is linked in
only when some translation unit includes <iostream>; cli/cli11.h keeps CLI11
from doing so. Its constructor in the binary means that a run pays for the
eight streams and the classic locale again.
"""
import subprocess
import sys

INIT = "_ZNSt8ios_base4InitC1Ev"  # std::ios_base::Init::Init()


def main():
    binary = sys.argv[1]
    out = subprocess.run(["nm", binary], capture_output=True, text=True,
                         check=True).stdout
    if any(line.split()[-1] == INIT for line in out.splitlines() if line.split()):
        print(f"FAIL: {binary} has {INIT}: a translation unit includes <iostream>")
        return 1
    print(f"{binary} does not construct the standard streams")
    return 0


if __name__ == "__main__":
    sys.exit(main())
