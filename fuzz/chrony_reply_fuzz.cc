// SPDX-License-Identifier: Apache-2.0
// Input: one byte choosing the command, four of the sequence number, then the
// datagram. Every datagram must be refused, passed over as not the reply, or
// yield data of exactly the reply's length that decodes; the floats in it
// stay inside the signed nanoseconds and agree in sign with their value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "chrony/wire.h"

namespace {

using namespace velk::chrony;

void require(bool condition) {
  if (!condition) std::abort();
}

constexpr Command kCommands[] = {Command::Tracking, Command::NSources,
                                 Command::SourceData, Command::SourceName};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const Command command = kCommands[data[0] % 4];
  const uint32_t sequence = static_cast<uint32_t>(data[1]) << 24 |
                            static_cast<uint32_t>(data[2]) << 16 |
                            static_cast<uint32_t>(data[3]) << 8 | data[4];
  std::span<const uint8_t> datagram(data + 5, size - 5);
  auto checked = check_reply(datagram, command, sequence);
  if (auto* refused = std::get_if<Refused>(&checked)) {
    require(!refused->text.empty());
    return 0;
  }
  if (std::holds_alternative<NotOurs>(checked)) return 0;
  ReplyData reply = std::get<ReplyData>(checked);
  require(reply.size() + 28 == reply_length(command));
  switch (command) {
    case Command::Tracking: {
      Tracking t = decode_tracking(reply);
      require(t.current_correction.nanoseconds > -1'000'000'000 &&
              t.current_correction.nanoseconds < 1'000'000'000);
      (void)address_text(t.address);
      (void)ref_id_text(t.ref_id);
      break;
    }
    case Command::NSources: (void)decode_source_count(reply); break;
    case Command::SourceData: {
      SourceData s = decode_source_data(reply);
      (void)address_text(s.address);
      break;
    }
    case Command::SourceName:
      require(decode_source_name(reply).size() <= 256);
      break;
  }
  // The float of the first four bytes: its sign survives the rounding.
  if (datagram.size() >= 4) {
    const uint32_t wire = static_cast<uint32_t>(datagram[0]) << 24 |
                          static_cast<uint32_t>(datagram[1]) << 16 |
                          static_cast<uint32_t>(datagram[2]) << 8 | datagram[3];
    const velk::SignedDuration d = float_duration(wire);
    const double v = float_value(wire);
    require(!(v > 0 && velk::is_negative(d)) && !(v < 0 && d.seconds > 0));
  }
  return 0;
}
