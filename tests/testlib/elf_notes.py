# SPDX-License-Identifier: Apache-2.0
"""The notes of an ELF file's sections, read from the file itself (64-bit,
little-endian, as the program is built)."""
import struct


def section_notes(path, section_name):
    """(flags, alignment, notes) of the section, notes as (owner, type,
    payload) with the owner's terminating zero dropped; None without it."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:6] != b"\x7fELF\x02\x01":
        raise AssertionError(f"{path}: not a 64-bit little-endian ELF file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)

    def header(index):
        # name, type, flags, addr, offset, size, link, info, addralign, entsize
        return struct.unpack_from("<IIQQQQIIQQ", data, shoff + index * shentsize)

    names_offset = header(shstrndx)[4]
    for index in range(shnum):
        name, kind, flags, _, offset, size, _, _, align, _ = header(index)
        end = data.index(b"\0", names_offset + name)
        if data[names_offset + name:end].decode() != section_name:
            continue
        if kind != 7:  # SHT_NOTE
            raise AssertionError(f"{section_name} has type {kind}, not SHT_NOTE")
        notes = []
        body = data[offset:offset + size]
        while len(body) >= 12:
            namesz, descsz, note_type = struct.unpack_from("<III", body)
            name_end = 12 + (namesz + 3) // 4 * 4
            owner = body[12:12 + namesz].rstrip(b"\0").decode()
            payload = body[name_end:name_end + descsz]
            notes.append((owner, note_type, payload))
            body = body[name_end + (descsz + 3) // 4 * 4:]
        return flags, align, notes
    return None
