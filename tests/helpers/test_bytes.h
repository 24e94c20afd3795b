// SPDX-License-Identifier: Apache-2.0
// For the tests: byte strings and their concatenation.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace velk {

using Bytes = std::vector<uint8_t>;

/// The parts one after the other.
inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace velk
