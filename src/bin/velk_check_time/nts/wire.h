// SPDX-License-Identifier: Apache-2.0
// Big-endian 16-bit words, as both the key exchange's records and the NTP
// extension fields carry them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velk {

/// The word at `at`; the caller has checked that two bytes are there.
inline uint16_t read_u16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

/// Appends `value`, most significant byte first.
inline void put_u16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

}  // namespace velk
