// SPDX-License-Identifier: Apache-2.0
#include "posix/address_text.h"

namespace velk {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::string ipv4_text(std::span<const uint8_t, 4> b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
         std::to_string(b[2]) + "." + std::to_string(b[3]);
}

std::string ipv6_text(std::span<const uint8_t, 16> b) {
  int groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = b[2 * i] << 8 | b[2 * i + 1];
  // Starting at length 1 means a lone zero group is never shortened, and the strict comparison
  // below keeps the first of equal runs.
  int run_at = -1, run_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > run_length) run_at = i, run_length = j - i;
    i = j == i ? i + 1 : j;
  }
  // An IPv4-mapped or IPv4-compatible address ends in its IPv4 part.
  if (run_at == 0 &&
      (run_length == 6 || (run_length == 5 && groups[5] == 0xffff))) {
    // The run must be exactly this long: ::1 has seven zero groups and stays in hex.
    return (run_length == 6 ? "::" : "::ffff:") +
           ipv4_text(b.subspan<12, 4>());
  }
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == run_at) {
      text += "::";
      // The loop's own increment steps over the last group of the run.
      i += run_length - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    bool digits = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = groups[i] >> shift & 0xf;
      // Skips leading zeros but keeps the last digit, so 0x0db8 gives "db8" and 0 gives "0".
      if (digit == 0 && !digits && shift != 0) continue;
      digits = true;
      text += kHexDigits[digit];
    }
  }
  return text;
}

}  // namespace velk
