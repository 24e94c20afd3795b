#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when the lean binary no longer declares the libraries it dlopens.

    dlopen_note.py BINARY SONAME...

dlopen/note.h puts one note a library into .note.dlopen. Nothing refers to
those variables: "used" keeps them in the object file, and what keeps their
section through --gc-sections is its type, SHT_NOTE, which the assembler gives
a section named .note.*: GNU ld keeps every note section that is in no section
group. The section has to be an allocated note, in a PT_NOTE segment, with a
note of owner FDO and type 0x407c0c0a naming each SONAME.
"""
import json
import struct
import sys

SHT_NOTE = 7
PT_NOTE = 4
SHF_WRITE, SHF_ALLOC = 0x1, 0x2
OWNER, TYPE = b"FDO\0", 0x407C0C0A


def sections(data):
    """(name, type, flags, address, offset, size) of each section."""
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    headers = [struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize)
               for i in range(shnum)]
    names = headers[shstrndx][4]
    found = []
    for name, kind, flags, address, offset, size in headers:
        end = data.index(b"\0", names + name)
        found.append((data[names + name:end].decode(), kind, flags, address,
                      offset, size))
    return found


def note_segments(data):
    """(address, size) of each PT_NOTE segment."""
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    segments = []
    for i in range(phnum):
        kind, _, _, vaddr, _, _, memsz, _ = struct.unpack_from(
            "<IIQQQQQQ", data, phoff + i * phentsize)
        if kind == PT_NOTE:
            segments.append((vaddr, memsz))
    return segments


def notes(payload):
    """(owner, type, description) of each note of a note section."""
    found = []
    while len(payload) >= 12:
        namesz, descsz, kind = struct.unpack_from("<III", payload)
        name_end = 12 + (namesz + 3) // 4 * 4
        found.append((payload[12:12 + namesz], kind,
                      payload[name_end:name_end + descsz]))
        payload = payload[name_end + (descsz + 3) // 4 * 4:]
    return found


def main():
    binary, wanted = sys.argv[1], sys.argv[2:]
    with open(binary, "rb") as f:
        data = f.read()
    if data[:6] != b"\x7fELF\x02\x01":
        print(f"FAIL: {binary} is not a 64-bit little-endian ELF file")
        return 1
    section = [s for s in sections(data) if s[0] == ".note.dlopen"]
    if not section:
        print(f"FAIL: {binary} has no .note.dlopen section")
        return 1
    _, kind, flags, address, offset, size = section[0]
    failures = []
    if kind != SHT_NOTE:
        failures.append(f".note.dlopen has the type {kind}, not SHT_NOTE")
    if flags & (SHF_ALLOC | SHF_WRITE) != SHF_ALLOC:
        failures.append(".note.dlopen is not allocated and read-only")
    if not any(start <= address and address + size <= start + length
               for start, length in note_segments(data)):
        failures.append(".note.dlopen lies in no PT_NOTE segment")
    sonames = []
    for owner, note_type, description in notes(data[offset:offset + size]):
        if owner != OWNER or note_type != TYPE:
            failures.append(f"a note of owner {owner!r} and type {note_type:#x}")
            continue
        if not description.endswith(b"\0"):
            failures.append(f"a note whose JSON is not zero-terminated: {description!r}")
            continue
        for entry in json.loads(description[:-1]):
            sonames += entry["soname"]
    print(f"{binary}: .note.dlopen names {', '.join(sonames) or 'nothing'}")
    for soname in wanted:
        if soname not in sonames:
            failures.append(f"no note names {soname}")
    for failure in failures:
        print(f"FAIL: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
