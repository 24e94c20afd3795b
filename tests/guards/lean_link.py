#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when the lean binary loads more than libc, or relocates one by one.

    lean_link.py BINARY READELF packed|unpacked

Every run of the plugin is a new process, and what the loader maps and
relocates counts in each: the C++ runtime is linked in (-static-libstdc++
-static-libgcc); nothing calls into libm (duration_from_seconds_f64 reads a
double's bits itself), so -Wl,--as-needed keeps the libm that g++ names on
every link line out of NEEDED; and the relative relocations are packed
(DT_RELR, -z pack-relative-relocs) where the build found that the linker
packs them (`packed`; Debian 12's linker does for x86-64 alone). READELF is
the build's, the cross one for a cross build.
"""
import re
import subprocess
import sys

# The loader each architecture's binary may name beside libc, by e_machine.
LOADERS = {62: "ld-linux-x86-64.so.2", 183: "ld-linux-aarch64.so.1"}


def main():
    binary, readelf, packing = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(binary, "rb") as f:
        machine = int.from_bytes(f.read(20)[18:20], "little")
    dynamic = subprocess.run([readelf, "-d", binary], capture_output=True,
                             text=True, check=True).stdout
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dynamic))
    tags = set(re.findall(r"^\s*0x[0-9a-f]+ \((\w+)\)", dynamic, re.MULTILINE))
    print(f"{binary} needs {', '.join(sorted(needed))}")
    failures = []
    if "libc.so.6" not in needed:
        failures.append("it does not name libc.so.6: not the binary this checks")
    for extra in sorted(needed - {"libc.so.6", LOADERS.get(machine)}):
        failures.append(f"it needs {extra}")
    if packing == "packed":
        if "RELR" not in tags:
            failures.append("it has no DT_RELR: relative relocations are not packed")
    else:
        print("DT_RELR not checked: the build found that this linker does not pack "
              "relative relocations (VELK_LINKER_PACKS_RELOCS)")
    for failure in failures:
        print(f"FAIL: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
