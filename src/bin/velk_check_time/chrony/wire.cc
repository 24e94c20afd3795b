// SPDX-License-Identifier: Apache-2.0
#include "chrony/wire.h"

#include <limits>
#include <span>

#include <fmt/format.h>

#include "posix/address_text.h"

namespace velk::chrony {
namespace {

// Turns commands into chronyd's request packets and its reply packets into structs, with no state
// between calls. `data_length` ties the two sides together: it sets how far `request` pads and how
// much data `check_reply` demands. The decoders read fixed offsets, so they must be given the span
// that `check_reply` returned, never a raw datagram. Times go through `float_duration`, which
// rounds in integers, and frequencies through `float_value`, which yields a double.
constexpr uint8_t kRequestType = 1;
constexpr uint8_t kReplyType = 2;
constexpr size_t kRequestHeader = 20;
constexpr size_t kReplyHeader = 28;
constexpr size_t kAddressLength = 20;  // 16 bytes, family, padding

// Data lengths of the replies, up to their end-of-record field.
constexpr size_t kTrackingLength = 4 + kAddressLength + 4 + 12 + 9 * 4;
constexpr size_t kSourceCountLength = 4;
// 20 + 12 + 4 + 12 = 48, just where the last field decode_source_data reads, at 44, ends. A length
// here must cover the offsets its decoder uses.
constexpr size_t kSourceDataLength = kAddressLength + 2 * 6 + 4 + 3 * 4;
constexpr size_t kSourceNameLength = 256;

uint16_t get16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// The top byte is cast before its shift: promoted to int, a byte of 0x80 or more would reach the
// sign bit.
uint32_t get32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

Address get_address(std::span<const uint8_t> b, size_t at) {
  Address a;
  for (size_t i = 0; i < 16; ++i) a.bytes[i] = b[at + i];
  a.family = get16(b, at + 16);
  return a;
}

size_t data_length(Command command) {
  switch (command) {
    case Command::NSources: return kSourceCountLength;
    case Command::SourceData: return kSourceDataLength;
    case Command::Tracking: return kTrackingLength;
    case Command::SourceName: return kSourceNameLength;
  }
  return 0;
}

// chronyd's status codes that a monitoring command can get.
std::string status_text(uint16_t status) {
  switch (status) {
    case 1: return "the command failed";
    case 2: return "not authorised";
    case 3: return "invalid command";
    case 4: return "no such source";
    case 6: return "not enabled";
    case 18: return "bad packet version";
    case 19: return "bad packet length";
    default: return fmt::format("status {}", status);
  }
}

}  // namespace

uint16_t reply_code(Command command) {
  switch (command) {
    case Command::NSources: return 2;
    case Command::SourceData: return 3;
    case Command::Tracking: return 5;
    case Command::SourceName: return 19;
  }
  return 0;
}

size_t reply_length(Command command) { return kReplyHeader + data_length(command); }

std::string address_text(const Address& address) {
  if (address.family == kFamilyInet4) {
    return ipv4_text(std::span(address.bytes).first<4>());
  }
  if (address.family == kFamilyInet6) return ipv6_text(address.bytes);
  return {};
}

std::string ref_id_text(uint32_t ref_id) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    // Unprintable bytes are skipped without ending the text, unlike NUL. Bytes of 0x80 and up fail
    // the test whether char is signed or not. 0x50505300 gives "PPS", 0x7F7F0101 nothing.
    char c = static_cast<char>(ref_id >> shift & 0xFF);
    if (c == '\0') break;
    if (c > ' ' && c < 0x7F) out += c;
  }
  return out;
}

double float_value(uint32_t wire) {
  // For 0x04800000 the top 7 bits give 2 and the low 25 bits 2^23, so the value is 2^23 * 2^(2 -
  // 25) = 1.0. In 0x05800000 the low bits are 0x1800000; less 2^25 for the sign that is -2^23, so
  // -1.0.
  int exponent = static_cast<int>(wire >> 25);
  if (exponent >= 64) exponent -= 128;
  int32_t coefficient = static_cast<int32_t>(wire & 0x1FFFFFF);
  if (coefficient >= 1 << 24) coefficient -= 1 << 25;
  double value = coefficient;
  // At most one of the two loops runs, and its steps are powers of two, so nothing is rounded.
  for (int e = exponent - 25; e > 0; --e) value *= 2;
  for (int e = exponent - 25; e < 0; ++e) value /= 2;
  return value;
}

SignedDuration float_duration(uint32_t wire) {
  int exponent = static_cast<int>(wire >> 25);
  if (exponent >= 64) exponent -= 128;
  int64_t coefficient = wire & 0x1FFFFFF;
  if (coefficient >= 1 << 24) coefficient -= 1 << 25;
  const int shift = exponent - 25;  // -89 to 38
  // The sign is set aside so that shifting and rounding work on the magnitude and both signs round
  // alike.
  const bool negative = coefficient < 0;
  // |coef| < 2^24 and 1e9 < 2^30: the product fits 54 bits, its shift 128.
  unsigned __int128 ns = static_cast<unsigned __int128>(negative ? -coefficient
                                                                 : coefficient) *
                         1'000'000'000u;
  if (shift >= 0) {
    ns <<= shift;
  } else if (-shift >= 100) {
    ns = 0;  // below half a nanosecond
  } else {
    const unsigned s = static_cast<unsigned>(-shift);
    // `rest` is what the shift drops, compared with half a unit. 0x1E000001 is 10^9 >> 10: 976562
    // with a rest of 512, exactly half, and even, so it stays. 0x1E000003 gives 2929687 with the
    // same rest, is odd, and goes up to 2929688.
    const unsigned __int128 rest = ns & ((static_cast<unsigned __int128>(1) << s) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (s - 1);
    ns >>= s;
    if (rest > half || (rest == half && (ns & 1) != 0)) ++ns;
  }
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  // Compared while still 128 bits wide, as casting first would drop high bits. The magnitude stops
  // at the int64 maximum, so the negation below cannot overflow.
  int64_t value = ns > kMax ? static_cast<int64_t>(kMax) : static_cast<int64_t>(ns);
  if (negative) value = -value;
  return *make_duration(0, value);
}

std::vector<uint8_t> request(Command command, uint32_t sequence,
                             uint16_t attempt, std::span<const uint8_t> data) {
  // Zero-filled, so the header bytes not set below, 2-3 and 12-19, go out as zero.
  std::vector<uint8_t> out(kRequestHeader + data.size());
  out[0] = kProtocolVersion;
  out[1] = kRequestType;
  put16(out, 4, static_cast<uint16_t>(command));
  put16(out, 6, attempt);
  put32(out, 8, sequence);
  for (size_t i = 0; i < data.size(); ++i) out[kRequestHeader + i] = data[i];
  // Grows but never cuts: tracking goes from 20 to 104 bytes, a source name from 40 to 284.
  if (out.size() < reply_length(command)) out.resize(reply_length(command));
  return out;
}

std::vector<uint8_t> source_index_data(int32_t index) {
  std::vector<uint8_t> out(4);
  put32(out, 0, static_cast<uint32_t>(index));
  return out;
}

std::vector<uint8_t> address_data(const Address& address) {
  std::vector<uint8_t> out(kAddressLength);
  for (size_t i = 0; i < 16; ++i) out[i] = address.bytes[i];
  put16(out, 16, address.family);
  return out;
}

// The order of the checks matters. The size comes first, as the header reads need 28 bytes; then
// the identity, so that a stray datagram is NotOurs whatever its version or status. The data
// returned is a view into `datagram`, which must outlive it.
std::variant<ReplyData, NotOurs, Refused> check_reply(
    std::span<const uint8_t> datagram, Command command, uint32_t sequence) {
  if (datagram.size() < kReplyHeader) {
    return Refused{fmt::format("a reply of {} bytes, shorter than its header",
                               datagram.size())};
  }
  if (datagram[1] != kReplyType || get16(datagram, 4) != static_cast<uint16_t>(command) ||
      get32(datagram, 16) != sequence) {
    return NotOurs{};
  }
  if (datagram[0] != kProtocolVersion) {
    return Refused{fmt::format("a reply of protocol version {}, not {}",
                               datagram[0], kProtocolVersion)};
  }
  const uint16_t status = get16(datagram, 8);
  // Tested before code and length, because a refusal may carry another reply code and no data, and
  // its status would otherwise be hidden.
  if (status != 0) return Refused{status_text(status), status};
  const uint16_t code = get16(datagram, 6);
  if (code != reply_code(command)) {
    return Refused{fmt::format("reply type {} to command {}, not {}", code,
                               static_cast<uint16_t>(command), reply_code(command))};
  }
  const size_t length = data_length(command);
  if (datagram.size() < kReplyHeader + length) {
    return Refused{fmt::format("a reply of {} bytes, shorter than the {} of its type",
                               datagram.size(), kReplyHeader + length)};
  }
  return datagram.subspan(kReplyHeader, length);
}

// The fields follow one another: the 20-byte address at 4 ends at 24, and the last float, at 72,
// ends at 76, the length check_reply ensures.
Tracking decode_tracking(ReplyData d) {
  Tracking t;
  t.ref_id = get32(d, 0);
  t.address = get_address(d, 4);
  t.stratum = get16(d, 24);
  t.leap_status = get16(d, 26);
  const uint32_t high = get32(d, 28);
  // 0x7fffffff in the high word: a 32-bit time_t on the daemon's side.
  t.ref_time_seconds = static_cast<int64_t>(
      (high == 0x7fffffff ? 0 : static_cast<uint64_t>(high) << 32) | get32(d, 32));
  t.ref_time_nanoseconds = get32(d, 36);
  t.current_correction = float_duration(get32(d, 40));
  t.last_offset = float_duration(get32(d, 44));
  t.rms_offset = float_duration(get32(d, 48));
  t.frequency_ppm = float_value(get32(d, 52));
  t.residual_frequency_ppm = float_value(get32(d, 56));
  t.skew_ppm = float_value(get32(d, 60));
  t.root_delay = float_duration(get32(d, 64));
  t.root_dispersion = float_duration(get32(d, 68));
  t.last_update_interval = float_duration(get32(d, 72));
  return t;
}

uint32_t decode_source_count(ReplyData d) { return get32(d, 0); }

SourceData decode_source_data(ReplyData d) {
  SourceData s;
  s.address = get_address(d, 0);
  // The cast restores the sign: 0xFFFE is a poll of -2.
  s.poll = static_cast<int16_t>(get16(d, 20));
  s.stratum = get16(d, 22);
  s.state = get16(d, 24);
  s.mode = get16(d, 26);
  s.flags = get16(d, 28);
  s.reachability = get16(d, 30);
  s.since_sample = get32(d, 32);
  s.original_last_sample = float_duration(get32(d, 36));
  s.last_sample = float_duration(get32(d, 40));
  s.last_sample_error = float_duration(get32(d, 44));
  return s;
}

std::string decode_source_name(ReplyData d) {
  // A name that fills all 256 bytes has no NUL, so the size is tested before each read and the
  // length is passed to the string.
  size_t n = 0;
  while (n < d.size() && n < kSourceNameLength && d[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(d.data()), n);
}

}  // namespace velk::chrony
