#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when the start-up order list has gone stale or the link ignores it.

    startup_order.py BINARY LIST FLOOR

A name of LIST that the binary no longer defines matches nothing, silently:
at least FLOOR of them must still exist, and nine in ten. Those that exist
must lie in the binary's text in the order of the list (the link script puts
them there), but for the few that other rules of that script place before
them: the hot functions. The static constructors and main go before them by
their section (.text.startup), in the order of the link's input; the guard
leaves them out (fmt's header-only build gives every unit a constructor).
"""
import subprocess
import sys


def defined_functions(binary):
    """The binary's functions: name -> address."""
    out = subprocess.run(["nm", "--defined-only", binary], capture_output=True,
                         text=True, check=True).stdout
    functions = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "tTwW":
            functions[fields[2]] = int(fields[0], 16)
    return functions


def placed_by_section(name):
    """A static constructor or main: .text.startup, before the list."""
    return name.startswith("_GLOBAL__sub_I") or name == "main"


def main():
    binary, list_path, floor = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(list_path) as f:
        names = [line.strip() for line in f
                 if line.strip() and not line.startswith("#")
                 and not placed_by_section(line.strip())]
    functions = defined_functions(binary)
    present = [n for n in names if n in functions]
    missing = [n for n in names if n not in functions]
    print(f"{len(present)} of the {len(names)} names of {list_path} exist in {binary}")
    for name in missing[:20]:
        print(f"  missing: {name}")
    if len(missing) > 20:
        print(f"  ... and {len(missing) - 20} more")
    addresses = [functions[n] for n in present]
    in_order = sum(1 for a, b in zip(addresses, addresses[1:]) if a < b)
    print(f"{in_order} of {max(len(addresses) - 1, 0)} neighbours in the list's order")
    rewrite = (f"write the list again: bench/startup --write-order {list_path} "
               "from a lean build of this compiler (a GCC release without a list "
               "of its own gets src/bin/velk_check_time/startup-gcc<N>.order)")
    failures = []
    if len(present) < floor:
        failures.append(f"fewer than {floor} names exist; {rewrite}")
    if len(present) * 10 < len(names) * 9:
        failures.append(f"more than one name in ten is stale; {rewrite}")
    if in_order * 100 < (len(addresses) - 1) * 95:
        failures.append("the link did not lay the functions out in the list's order: "
                        "the script of cmake/startup_order.cmake no longer takes effect")
    for failure in failures:
        print(f"FAIL: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
