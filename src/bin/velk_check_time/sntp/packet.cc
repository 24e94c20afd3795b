// SPDX-License-Identifier: Apache-2.0
#include "sntp/packet.h"

#include <algorithm>
#include <utility>

#include "error/error.h"

namespace velk {
namespace {

// Builds the 48-byte request and turns a received datagram into a sample or a refusal.
// check_sntp_reply runs the whole chain: read_reply decodes the fields and checks them,
// checked_clock_offset matches the reply to the request and computes the offset, and the delay is
// then held against the server's precision. parse_reply and reply_clock_offset wrap the first two
// steps and throw the failure instead of returning it. Timestamps pass through place_in_era before
// they are subtracted, and nothing is kept between calls.
constexpr double kFractionUnit = 4294967296.0;  // 2^32

// Byte offsets of the fields in the packet header.
constexpr size_t kStratumAt = 1;
constexpr size_t kPrecisionAt = 3;
constexpr size_t kRootDelayAt = 4;
constexpr size_t kRootDispersionAt = 8;
constexpr size_t kReferenceIdAt = 12;
constexpr size_t kOriginateAt = 24;
constexpr size_t kReceiveAt = 32;
constexpr size_t kTransmitAt = 40;

// Leap indicator 0, version 4, mode 3 (client).
constexpr uint8_t kRequestFirstByte = 0x23;

// read_reply lets this mode through so that a kiss code in such a packet is still reported;
// checked_clock_offset refuses it afterwards.
constexpr uint8_t kModeClient = 3;
constexpr uint8_t kModeServer = 4;
constexpr uint8_t kModeBroadcast = 5;
constexpr uint8_t kLeapUnsynchronized = 3;
constexpr uint8_t kStratumUnsynchronized = 16;

uint32_t read_u32(std::span<const uint8_t> bytes, size_t at) {
  // Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more does not land
  // in the sign bit of an int.
  return static_cast<uint32_t>(bytes[at]) << 24 |
         static_cast<uint32_t>(bytes[at + 1]) << 16 |
         static_cast<uint32_t>(bytes[at + 2]) << 8 |
         static_cast<uint32_t>(bytes[at + 3]);
}

void write_u32(NtpPacket& packet, size_t at, uint32_t value) {
  packet[at] = static_cast<uint8_t>(value >> 24);
  packet[at + 1] = static_cast<uint8_t>(value >> 16);
  packet[at + 2] = static_cast<uint8_t>(value >> 8);
  packet[at + 3] = static_cast<uint8_t>(value);
}

// Needs eight bytes from `at` and does not check for them: read_reply tests the length first, and
// the other callers require a packet of 48 bytes.
NtpTimestamp read_timestamp(std::span<const uint8_t> bytes, size_t at) {
  return {read_u32(bytes, at), read_u32(bytes, at + 4)};
}

// a - b in units of 2^-32 s. The era rule keeps it below 2^65 in magnitude.
__int128 units_between(NtpTimestamp a, NtpTimestamp b) {
  const NtpInstant x = place_in_era(a);
  const NtpInstant y = place_in_era(b);
  // The fractions are subtracted as signed values because a's may be the smaller: 1.0 s - 0.75 s
  // is (1 << 32) - 0xc0000000 = 0x40000000, a quarter of a second.
  return (static_cast<__int128>(x.unix_seconds - y.unix_seconds) << 32) +
         (int64_t{x.fraction} - int64_t{y.fraction});
}

// Units of 2^-32 s as a duration, to the nearest nanosecond, ties to even;
// rounding the magnitude keeps it symmetric.
SignedDuration duration_of_units(__int128 units) {
  const bool negative = units < 0;
  const auto magnitude =
      static_cast<unsigned __int128>(negative ? -units : units);
  const unsigned __int128 scaled = magnitude * 1'000'000'000u;  // below 2^96
  unsigned __int128 ns = scaled >> 32;
  const unsigned __int128 rest = scaled & 0xffff'ffffu;
  constexpr unsigned __int128 kHalf = 0x8000'0000u;
  // 2^22 units are 976562.5 ns, a tie with an even ns, which stays; 3 * 2^22 units are 2929687.5
  // ns, a tie with an odd one, which goes up to 2929688.
  if (rest > kHalf || (rest == kHalf && (ns & 1) != 0)) ns += 1;
  // Split only after rounding, so that a fraction rounded up to a full second carries into
  // `seconds` instead of leaving 10^9 nanoseconds.
  const auto seconds =
      static_cast<int64_t>(ns / kNanosPerSecond);  // below 2^35
  const auto nanoseconds = static_cast<int32_t>(ns % kNanosPerSecond);
  // Both parts carry the sign: -1.25 s is {-1, -250'000'000}.
  if (!negative) return SignedDuration{seconds, nanoseconds};
  return SignedDuration{-seconds, -nanoseconds};
}

// Whether a negative `delay` is further below zero than the precision of
// the two clocks: 2^precision seconds, at least 1 µs.
bool below_precision(SignedDuration delay, int8_t precision) {
  // 2^31 s and more is beyond any delay of the era rule's timestamps.
  if (precision >= 31) return false;
  // In whole nanoseconds, truncated: precision -1 gives 500'000'000, -10 gives 976'562 and -20
  // gives 953. From -64 down the answer is zero without a shift, because -128 would shift by 128,
  // the full width of the type.
  const __int128 precision_ns =
      precision >= 0 ? (static_cast<__int128>(1) << precision) * kNanosPerSecond
                     : (precision <= -64 ? 0
                                         : static_cast<__int128>(kNanosPerSecond) >>
                                               -precision);
  const __int128 limit_ns = std::max<__int128>(precision_ns, 1000);
  const __int128 delay_ns =
      static_cast<__int128>(delay.seconds) * kNanosPerSecond + delay.nanoseconds;
  // Strictly more, so a delay exactly at the limit is still accepted. With precision -20 the limit
  // is 1000 ns: -900 ns passes and -2000 ns does not.
  return -delay_ns > limit_ns;
}

}  // namespace

NtpTimestamp ntp_timestamp_of(const DateTime& t) {
  // Seconds before 1900 or after 2036 wrap, as on the wire.
  const auto seconds = static_cast<uint32_t>(
      static_cast<uint64_t>(unix_seconds(t) + kNtpToUnixSeconds));
  // With the nanosecond below 10^9, less than 2^30, the shifted value stays below 2^62. Half a
  // second gives 0x80000000.
  const auto fraction = static_cast<uint32_t>(
      (static_cast<uint64_t>(t.nanosecond) << 32) / kNanosPerSecond);
  return {seconds, fraction};
}

NtpInstant place_in_era(NtpTimestamp t) {
  // Timestamp {0, 0} becomes 2^32 - 2'208'988'800 = 2'085'978'496, one second after 0xffffffff.
  // The placed values cover 2^32 consecutive seconds, so two of them differ by less than that.
  const int64_t era_start =
      (t.seconds & 0x8000'0000u) != 0 ? 0 : int64_t{1} << 32;
  return {era_start + t.seconds - kNtpToUnixSeconds, t.fraction};
}

double seconds_between(NtpTimestamp a, NtpTimestamp b) {
  const NtpInstant x = place_in_era(a);
  const NtpInstant y = place_in_era(b);
  const int64_t whole = x.unix_seconds - y.unix_seconds;
  const int64_t fraction = int64_t{x.fraction} - int64_t{y.fraction};
  // One second and a fraction difference of -0x40000000 add up to 0.75; the fraction difference
  // may be negative whatever the sign of `whole`.
  return static_cast<double>(whole) +
         static_cast<double>(fraction) / kFractionUnit;
}

NtpPacket make_request(NtpTimestamp transmit) {
  NtpPacket packet{};
  packet[0] = kRequestFirstByte;
  write_u32(packet, kTransmitAt, transmit.seconds);
  write_u32(packet, kTransmitAt + 4, transmit.fraction);
  return packet;
}

std::variant<NtpReply, SntpFailure> read_reply(
    std::span<const uint8_t> datagram) {
  // Must come before the reads below, which use fixed offsets up to byte 47. A longer datagram is
  // accepted and its extra bytes are ignored.
  if (datagram.size() < kNtpPacketSize) {
    return refusal("Server reply packet is too short");
  }
  NtpReply reply;
  reply.leap = datagram[0] >> 6;
  reply.version = (datagram[0] >> 3) & 0x7;
  reply.mode = datagram[0] & 0x7;
  reply.stratum = datagram[kStratumAt];
  // The byte is signed: 0xe9 is -23, not 233.
  reply.precision = static_cast<int8_t>(datagram[kPrecisionAt]);
  reply.root_delay = read_u32(datagram, kRootDelayAt);
  reply.root_dispersion = read_u32(datagram, kRootDispersionAt);
  std::copy_n(datagram.begin() + kReferenceIdAt, reply.reference_id.size(),
              reply.reference_id.begin());
  reply.originate = read_timestamp(datagram, kOriginateAt);
  reply.receive = read_timestamp(datagram, kReceiveAt);
  reply.transmit = read_timestamp(datagram, kTransmitAt);

  // The order of these checks decides which message a reply with several faults gets, and
  // packet_test.cc pins it.
  if (reply.version != 3 && reply.version != 4) {
    return refusal("Server reply packet has unsupported version");
  }
  if (reply.mode != kModeClient && reply.mode != kModeServer &&
      reply.mode != kModeBroadcast) {
    return refusal("Server reply packet contains invalid mode");
  }
  // At stratum 0 the identifier is a kiss code and at 1 a reference clock
  // name, both ASCII.
  if (reply.stratum <= 1 &&
      std::any_of(reply.reference_id.begin(), reply.reference_id.end(),
                  [](uint8_t b) { return b >= 0x80; })) {
    return refusal("Server reply contains invalid reference identifier");
  }
  return reply;
}

NtpTimestamp transmit_timestamp_of(std::span<const uint8_t> packet) {
  return read_timestamp(packet, kTransmitAt);
}

NtpTimestamp originate_timestamp_of(std::span<const uint8_t> packet) {
  return read_timestamp(packet, kOriginateAt);
}

NtpReply parse_reply(std::span<const uint8_t> datagram) {
  std::variant<NtpReply, SntpFailure> read = read_reply(datagram);
  if (SntpFailure* refused = std::get_if<SntpFailure>(&read)) {
    throw Error(std::move(*refused));
  }
  return std::get<NtpReply>(read);
}

std::variant<double, SntpFailure> checked_clock_offset(
    const NtpReply& reply, NtpTimestamp request_transmit,
    NtpTimestamp received_at) {
  // Tested before the rest, so a kiss code is reported even if the originate timestamp is wrong or
  // the leap indicator is 3.
  if (reply.stratum == 0) {
    return refusal("Kiss-o'-Death packet received: " +
                   std::string(kiss_code_text(kiss_code(reply.reference_id))));
  }
  // Seconds and fraction must both match to the last unit. From here on reply.originate is the T1
  // that was sent, which the offset below relies on.
  if (reply.originate != request_transmit) {
    return refusal("Server reply contains invalid originate timestamp");
  }
  if (reply.leap == kLeapUnsynchronized ||
      reply.stratum >= kStratumUnsynchronized) {
    return refusal(
        "Server reply indicates that the server clock is not synchronized");
  }
  if (reply.mode == kModeClient) {
    return refusal("Server reply packet contains invalid mode");
  }

  const NtpTimestamp t1 = reply.originate;
  const NtpTimestamp t2 = reply.receive;
  const NtpTimestamp t3 = reply.transmit;
  const NtpTimestamp t4 = received_at;
  // Equal travel times cancel out: with T1 = 0, T2 = 1.25, T3 = 1.5 and T4 = 2.25 this is (1.25 -
  // 0.75) / 2 = 0.25 s.
  return (seconds_between(t2, t1) + seconds_between(t3, t4)) / 2.0;
}

double reply_clock_offset(const NtpReply& reply, NtpTimestamp request_transmit,
                          NtpTimestamp received_at) {
  std::variant<double, SntpFailure> offset =
      checked_clock_offset(reply, request_transmit, received_at);
  if (SntpFailure* refused = std::get_if<SntpFailure>(&offset)) {
    throw Error(std::move(*refused));
  }
  return std::get<double>(offset);
}

SignedDuration round_trip_delay(const NtpReply& reply,
                                NtpTimestamp received_at) {
  // For the same four times, 2.25 - 0.25 = 2 s. Rounding once, after the exact subtraction, keeps
  // two rounding errors from adding up.
  return duration_of_units(units_between(received_at, reply.originate) -
                           units_between(reply.transmit, reply.receive));
}

SignedDuration root_distance(const NtpReply& reply) {
  // Half the delay in units of 2^-17 s is the delay itself; shifted by 15 they
  // are units of 2^-32 s.
  const __int128 units17 = __int128{reply.root_delay} +
                           2 * __int128{reply.root_dispersion};
  // A delay of 0x00010000 (1 s) and a dispersion of 0x00008000 (0.5 s) give 0x20000, shifted to
  // 2^32 units: 1 s.
  return duration_of_units(units17 << 15);
}

std::optional<SntpFailure> root_distance_refusal(const SyncResult& sample,
                                                 SignedDuration limit) {
  // A distance equal to the limit passes.
  if (!(sample.root_distance > limit)) return std::nullopt;
  return refusal("Server reply indicates a root distance of " +
                 to_string(sample.root_distance) + ", more than " +
                 to_string(limit));
}

SampleOutcome check_sntp_reply(std::span<const uint8_t> request,
                               std::span<const uint8_t> reply,
                               NtpTimestamp received_at) {
  std::variant<NtpReply, SntpFailure> read = read_reply(reply);
  if (SntpFailure* refused = std::get_if<SntpFailure>(&read)) {
    return std::move(*refused);
  }
  const NtpReply& parsed = std::get<NtpReply>(read);
  std::variant<double, SntpFailure> offset =
      checked_clock_offset(parsed, transmit_timestamp_of(request), received_at);
  if (SntpFailure* refused = std::get_if<SntpFailure>(&offset)) {
    return std::move(*refused);
  }
  const SignedDuration delay = round_trip_delay(parsed, received_at);
  // A delay slightly below zero is no failure, and it goes into the sample as it is, not raised to
  // zero.
  if (delay < SignedDuration{} && below_precision(delay, parsed.precision)) {
    return refusal(std::string(kNegativeDelayText));
  }
  return SyncResult{std::get<double>(offset), delay, parsed.stratum,
                    root_distance(parsed)};
}

std::string kiss_code(const std::array<uint8_t, 4>& reference_id) {
  // Built from the range of four bytes, so NULs inside the code are kept; only those at the end
  // are dropped below.
  std::string code(reference_id.begin(), reference_id.end());
  while (!code.empty() && code.back() == '\0') code.pop_back();
  return code;
}

std::string_view kiss_code_text(std::string_view code) {
  struct Kiss {
    std::string_view code;
    std::string_view text;
  };
  static constexpr Kiss kKisses[] = {
      {"ACST", "The association belongs to a anycast server"},
      {"AUTH", "Server authentication failed"},
      {"AUTO", "Autokey sequence failed"},
      {"BCST", "The association belongs to a broadcast server"},
      {"CRYP", "Cryptographic authentication or identification failed"},
      {"DENY", "Access denied by remote server"},
      {"RSTR", "Access denied by remote server"},
      {"DROP", "Lost peer in symmetric mode"},
      {"INIT", "The association has not yet synchronized for the first time"},
      {"MCST", "The association belongs to a manycast server"},
      {"NKEY",
       "No key found.  Either the key was never installed or is not trusted"},
      {"RATE",
       "Rate exceeded.  The server has temporarily denied access because "
       "the client exceeded the rate threshold"},
      {"RMOT", "Somebody is tinkering with the association from a remote host"},
      {"STEP",
       " step change in system time has occurred, but the association has "
       "not yet resynchronized"},
  };
  for (const Kiss& kiss : kKisses) {
    // The whole code must match, case included: "rate" and "RA" are both "Unknown". The returned
    // view points at a string literal and outlives the call.
    if (kiss.code == code) return kiss.text;
  }
  return "Unknown";
}

}  // namespace velk
