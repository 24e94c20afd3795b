// SPDX-License-Identifier: Apache-2.0
// The ELF note that declares a library loaded with dlopen, in the format
// systemd and the UAPI group defined for it, so that packaging tools see the
// dependency the dynamic section no longer shows: one note of owner "FDO" and
// type 0x407c0c0a in the allocated, read-only, 4-byte-aligned section
// .note.dlopen, whose payload is a zero-terminated JSON array.
//
//   VELK_DLOPEN_NOTE(systemd, "libsystemd.so.0", "bus",
//                    "the system bus, for rtc-drift", "required");
//
// Use it once per library, at namespace scope in the .cc that loads it (the
// first argument names the note's variable there). The texts go into the JSON
// as they are: no '"' or '\' in them.
#pragma once

#include <cstdint>

/// The note's owner and type.
#define VELK_DLOPEN_NOTE_OWNER "FDO"
#define VELK_DLOPEN_NOTE_TYPE UINT32_C(0x407c0c0a)

/// The payload: one object in a JSON array.
#define VELK_DLOPEN_NOTE_JSON(soname, feature, description, priority) \
  "[{\"soname\":[\"" soname "\"],\"feature\":\"" feature              \
  "\",\"description\":\"" description "\",\"priority\":\"" priority "\"}]"

// "used" keeps the unreferenced variable in the object file. The assembler
// gives a section named .note.* the type SHT_NOTE, and GNU ld keeps every note
// section that is in no section group through --gc-sections: a static
// variable at namespace scope is in none (one in an inline function or a
// template would be, in a COMDAT group, and would be collected).
#define VELK_DLOPEN_NOTE(variable, soname, feature, description, priority)   \
  __attribute__((used, section(".note.dlopen"))) alignas(                    \
      std::uint32_t) static const struct {                                   \
    std::uint32_t n_namesz, n_descsz, n_type;                                \
    char name[sizeof(VELK_DLOPEN_NOTE_OWNER)];                               \
    alignas(std::uint32_t) char json[sizeof(                                 \
        VELK_DLOPEN_NOTE_JSON(soname, feature, description, priority))];     \
  } velk_dlopen_note_##variable = {                                          \
      sizeof(VELK_DLOPEN_NOTE_OWNER),                                        \
      sizeof(VELK_DLOPEN_NOTE_JSON(soname, feature, description, priority)), \
      VELK_DLOPEN_NOTE_TYPE, VELK_DLOPEN_NOTE_OWNER,                         \
      VELK_DLOPEN_NOTE_JSON(soname, feature, description, priority)}
