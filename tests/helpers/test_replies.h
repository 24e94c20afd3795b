// SPDX-License-Identifier: Apache-2.0
// For the tests: the reply of a well-behaved server to a request.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "sntp/packet.h"
#include "time/date_time.h"

namespace velk {

/// A server-mode reply to `request` from a server at `stratum` whose clock
/// is `ahead` seconds ahead of ours: the request's transmit timestamp echoed,
/// receive and transmit timestamps now plus `ahead`.
inline std::vector<uint8_t> server_reply(std::span<const uint8_t> request,
                                         int64_t ahead, uint8_t stratum = 2,
                                         const char* reference = "\xc0\0\2\1") {
  std::vector<uint8_t> reply(kNtpPacketSize, 0);
  reply[0] = 0x24;
  reply[1] = stratum;
  std::copy_n(reference, 4, reply.begin() + 12);
  std::copy_n(request.begin() + 40, 8, reply.begin() + 24);
  const NtpTimestamp now = ntp_timestamp_of(now_utc());
  const uint32_t seconds = now.seconds + static_cast<uint32_t>(ahead);
  for (size_t at : {32u, 40u}) {
    for (int i = 0; i < 4; ++i) {
      reply[at + i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));
      reply[at + 4 + i] = static_cast<uint8_t>(now.fraction >> (24 - 8 * i));
    }
  }
  return reply;
}

}  // namespace velk
