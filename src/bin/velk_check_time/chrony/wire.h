// SPDX-License-Identifier: Apache-2.0
// chronyd's command protocol, version 6, as chronyc speaks it: the requests
// of the monitoring commands and the decoding of their replies. No I/O, so
// the fuzz target takes it alone. All fields are in network byte order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "time/duration.h"

namespace velk::chrony {

inline constexpr uint8_t kProtocolVersion = 6;
inline constexpr uint16_t kDefaultPort = 323;

/// The commands the check sends, by chronyd's request codes.
enum class Command : uint16_t {
  NSources = 14,
  SourceData = 15,
  Tracking = 33,
  SourceName = 65,
};

/// The reply code chronyd gives each of them.
uint16_t reply_code(Command command);

/// The length of the whole reply to `command`, header included; the request
/// is padded to it, as version 6 asks, so that no reply is larger than the
/// request that caused it.
size_t reply_length(Command command);

/// A source or reference address: family 1 IPv4, 2 IPv6; 0 or 3 carry no
/// address (a reference clock, whose reference ID stands for it).
struct Address {
  uint16_t family = 0;
  std::array<uint8_t, 16> bytes{};
  bool operator==(const Address&) const = default;
};

inline constexpr uint16_t kFamilyInet4 = 1;
inline constexpr uint16_t kFamilyInet6 = 2;

/// "127.0.0.2", "::1"; empty for a family without an address.
std::string address_text(const Address& address);

/// A reference ID as chronyc prints it beside a reference clock: its four
/// bytes as characters, printable ASCII only, up to the first NUL ("PPS0").
std::string ref_id_text(uint32_t ref_id);

/// The reference ID of chronyd's own local clock (`local` directive).
inline constexpr uint32_t kLocalRefId = 0x7F7F0101;

/// chrony's 32-bit float (a 7-bit signed exponent over a 25-bit signed
/// coefficient, 2^(exp - 25) * coef) to the nearest nanosecond, ties to even,
/// as printf's "%.9f" rounds it; saturated at the signed 64-bit nanoseconds.
SignedDuration float_duration(uint32_t wire);

/// The same float as a double (exact: 25 bits of coefficient).
double float_value(uint32_t wire);

/// What chronyd says of the system clock (its "tracking" report).
struct Tracking {
  uint32_t ref_id = 0;
  Address address;
  uint16_t stratum = 0;
  uint16_t leap_status = 0;  ///< 0 normal, 1 insert, 2 delete, 3 unsynchronised
  int64_t ref_time_seconds = 0;
  uint32_t ref_time_nanoseconds = 0;
  SignedDuration current_correction;  ///< positive: the clock is behind
  SignedDuration last_offset;
  SignedDuration rms_offset;
  double frequency_ppm = 0;
  double residual_frequency_ppm = 0;
  double skew_ppm = 0;
  SignedDuration root_delay;
  SignedDuration root_dispersion;
  SignedDuration last_update_interval;
};

/// Source states, by chronyd's codes.
enum class SourceState : uint16_t {
  Selected = 0,
  NonSelectable = 1,
  Falseticker = 2,
  Jittery = 3,
  Unselected = 4,  ///< combined with the selected one
  Selectable = 5,  ///< not combined
};

/// One source of chronyd (its "sources" report row).
struct SourceData {
  Address address;  ///< the reference ID in bytes 0-3 for a reference clock
  int16_t poll = 0;
  uint16_t stratum = 0;
  uint16_t state = 0;
  uint16_t mode = 0;  ///< 0 server, 1 peer, 2 reference clock
  uint16_t flags = 0;
  uint16_t reachability = 0;
  uint32_t since_sample = 0;  ///< seconds; 0xFFFFFFFF: never
  SignedDuration original_last_sample;
  SignedDuration last_sample;  ///< corrected for the clock's changes since
  SignedDuration last_sample_error;
};

/// A request: header, `data`, and zeros up to the reply's length.
std::vector<uint8_t> request(Command command, uint32_t sequence,
                             uint16_t attempt, std::span<const uint8_t> data);

/// The data of a SOURCE_DATA request for the source at `index`.
std::vector<uint8_t> source_index_data(int32_t index);

/// The data of an NTP_SOURCE_NAME request for `address`.
std::vector<uint8_t> address_data(const Address& address);

/// A datagram that is not the answer to the request (another sequence number
/// or command, or no reply at all): the client waits on for its own.
struct NotOurs {};

/// The answer to the request, but one the check cannot use: why.
struct Refused {
  std::string text;
  uint16_t status = 0;  ///< chronyd's status code, when it gave one
};

/// chronyd's status for a command it does not know (NTP_SOURCE_NAME before
/// chrony 4.0).
inline constexpr uint16_t kStatusInvalid = 3;

/// The reply's data, past its header, of the length the command's reply has.
using ReplyData = std::span<const uint8_t>;

/// A datagram checked against the request it should answer: protocol version,
/// packet type, command, sequence number, status, reply code and length.
std::variant<ReplyData, NotOurs, Refused> check_reply(
    std::span<const uint8_t> datagram, Command command, uint32_t sequence);

/// The fields of each reply's data (of the length check_reply gave).
Tracking decode_tracking(ReplyData data);
uint32_t decode_source_count(ReplyData data);
SourceData decode_source_data(ReplyData data);
/// The name up to its first NUL, at most 256 bytes.
std::string decode_source_name(ReplyData data);

}  // namespace velk::chrony
