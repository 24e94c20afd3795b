// SPDX-License-Identifier: Apache-2.0
// Input: the request's transmit timestamp T1 (8 bytes), the receive time T4
// (8 bytes), then the datagram. Every datagram must be refused with an Error
// or yield a finite offset and a bounded delay from a reply that passed each
// check.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "error/error.h"
#include "sntp/packet.h"
#include "time/duration.h"

namespace {

velk::NtpTimestamp take_timestamp(std::span<const uint8_t>& bytes) {
  uint32_t words[2] = {0, 0};
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < 4; ++i) {
      words[w] <<= 8;
      if (!bytes.empty()) {
        words[w] |= bytes.front();
        bytes = bytes.subspan(1);
      }
    }
  }
  return {words[0], words[1]};
}

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  const velk::NtpTimestamp t1 = take_timestamp(bytes);
  const velk::NtpTimestamp t4 = take_timestamp(bytes);
  // Half the inputs echo T1, so that the later checks and the offset are
  // reached, not only the originate check.
  std::string datagram(bytes.begin(), bytes.end());
  if (datagram.size() >= velk::kNtpPacketSize && (t4.fraction & 1) != 0) {
    const uint32_t words[] = {t1.seconds, t1.fraction};
    for (int w = 0; w < 2; ++w) {
      for (int i = 0; i < 4; ++i) {
        datagram[24 + 4 * w + i] = static_cast<char>(words[w] >> (24 - 8 * i));
      }
    }
  }
  const std::span<const uint8_t> packet(
      reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
  try {
    const velk::NtpReply reply = velk::parse_reply(packet);
    require(packet.size() >= velk::kNtpPacketSize);
    require(reply.version == 3 || reply.version == 4);
    require(reply.mode >= 3 && reply.mode <= 5);
    const double offset = velk::reply_clock_offset(reply, t1, t4);
    require(reply.stratum >= 1 && reply.stratum <= 15);
    require(reply.leap != 3);
    require(reply.mode != 3);
    require(reply.originate == t1);
    require(std::isfinite(offset));
    // The era rule keeps every timestamp within 2^32 s of any other.
    require(std::fabs(offset) < 4294967296.0);
    (void)velk::duration_from_seconds_f64(offset);
    // Two intervals of less than 2^32 s each.
    const velk::SignedDuration delay = velk::round_trip_delay(reply, t4);
    require(velk::abs(delay).seconds < (int64_t{1} << 33));
  } catch (const velk::Error& e) {
    const std::string text = velk::message(e);
    require(text.starts_with("error on SNTP request: Protocol error: "));
  }
  return 0;
}
