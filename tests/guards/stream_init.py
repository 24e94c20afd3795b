#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when the lean binary constructs the standard streams at start-up.

    stream_init.py BINARY COMPILER_ID

With a static libstdc++, std::ios_base::Init is linked in only when some
translation unit includes <iostream> (libstdc++ 12: a static object in the
unit; 13 and later: a reference to std::ios_base_library_init); cli/cli11.h
keeps CLI11 from doing so. Either symbol in the binary means that a run pays
for the eight streams and the classic locale again. The header takes its path
only when GCC compiles, so another compiler's build has nothing to check; it
says so and counts as skipped.
"""
import subprocess
import sys

SYMBOLS = {
    "_ZNSt8ios_base4InitC1Ev": "std::ios_base::Init::Init()",
    "_ZSt21ios_base_library_initv": "std::ios_base_library_init()",
}
SKIPPED = 77


def main():
    binary, compiler = sys.argv[1], sys.argv[2]
    if compiler != "GNU":
        print(f"does not apply: built with {compiler}; cli/cli11.h includes "
              "<iostream> as it is for every compiler but GCC")
        return SKIPPED
    out = subprocess.run(["nm", binary], capture_output=True, text=True,
                         check=True).stdout
    found = {line.split()[-1] for line in out.splitlines() if line.split()} & SYMBOLS.keys()
    for symbol in sorted(found):
        print(f"FAIL: {binary} has {SYMBOLS[symbol]}: a translation unit includes "
              "<iostream> (cli/cli11.h takes its path for libstdc++ 12 to 14 only)")
    if found:
        return 1
    print(f"{binary} does not construct the standard streams")
    return 0


if __name__ == "__main__":
    sys.exit(main())
