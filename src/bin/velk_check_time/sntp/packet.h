// SPDX-License-Identifier: Apache-2.0
// The SNTP client's packets: the 48-byte request and the checks on the reply.
//
// Everything here works on bytes and timestamp values only, so the reply
// handling can be tested packet by packet and fuzzed without a network.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "error/error.h"
#include "sntp/sample.h"
#include "time/date_time.h"
#include "time/duration.h"

namespace velk {

/// The size of an NTP packet without extension fields or MAC.
inline constexpr size_t kNtpPacketSize = 48;

/// Seconds from 1900-01-01 (the NTP epoch) to 1970-01-01 (the Unix epoch).
inline constexpr int64_t kNtpToUnixSeconds = 2'208'988'800;

/// A 64-bit NTP timestamp as on the wire: seconds since 1900 modulo 2^32 and
/// the fraction of the second in units of 2^-32 s.
struct NtpTimestamp {
  uint32_t seconds = 0;
  uint32_t fraction = 0;

  friend bool operator==(const NtpTimestamp&, const NtpTimestamp&) = default;
};

/// The NTP timestamp of a date-time (the fraction truncated).
NtpTimestamp ntp_timestamp_of(const DateTime& t);

/// An NTP timestamp placed in its era: whole Unix seconds and the fraction.
struct NtpInstant {
  int64_t unix_seconds = 0;
  uint32_t fraction = 0;
};

/// The era rule of RFC 4330: a timestamp with the most significant bit clear
/// belongs to the era that begins in 2036, one with it set to the era of 1900.
NtpInstant place_in_era(NtpTimestamp t);

/// a - b in seconds. The whole seconds and the fractions are subtracted
/// exactly before the result becomes a double.
double seconds_between(NtpTimestamp a, NtpTimestamp b);

/// A request or a reply on the wire.
using NtpPacket = std::array<uint8_t, kNtpPacketSize>;

/// The client request: leap indicator 0, version 4, mode 3, everything zero
/// but the transmit timestamp.
NtpPacket make_request(NtpTimestamp transmit);

/// The transmit timestamp of a packet of at least 48 bytes: what a request
/// sent as T1, and what its reply must echo.
NtpTimestamp transmit_timestamp_of(std::span<const uint8_t> packet);

/// The originate timestamp of a datagram of at least 48 bytes: the transmit
/// timestamp of the request that a reply answers.
NtpTimestamp originate_timestamp_of(std::span<const uint8_t> packet);

/// The fields of a reply that the checks and the offset use.
struct NtpReply {
  uint8_t leap = 0;     ///< bits 6 and 7 of the first byte
  uint8_t version = 0;  ///< bits 3 to 5 of the first byte
  uint8_t mode = 0;     ///< bits 0 to 2 of the first byte
  uint8_t stratum = 0;
  int8_t precision = 0;  ///< log2 of the server clock's precision in seconds
  /// NTP short format: seconds in the upper 16 bits, the fraction in units
  /// of 2^-16 s in the lower.
  uint32_t root_delay = 0;
  uint32_t root_dispersion = 0;
  std::array<uint8_t, 4> reference_id{};
  NtpTimestamp originate;
  NtpTimestamp receive;
  NtpTimestamp transmit;
};

/// Reads a received datagram and applies the checks that come before the
/// receive time is taken: length, version, mode and the reference identifier
/// of stratum 0 and 1. The reply, or the protocol failure of the first check
/// that fails.
std::variant<NtpReply, SntpFailure> read_reply(
    std::span<const uint8_t> datagram);

/// read_reply that throws its failure as Error (SNTPError, protocol).
NtpReply parse_reply(std::span<const uint8_t> datagram);

/// Applies the remaining checks (kiss-o'-death, originate timestamp,
/// synchronization, client mode) and returns the server's clock offset in
/// seconds, positive when the server is ahead: ((T2 - T1) + (T3 - T4)) / 2.
/// `request_transmit` is T1 as sent, `received_at` is T4. On the first check
/// that fails, its protocol failure instead.
std::variant<double, SntpFailure> checked_clock_offset(
    const NtpReply& reply, NtpTimestamp request_transmit,
    NtpTimestamp received_at);

/// checked_clock_offset that throws its failure as Error (SNTPError,
/// protocol).
double reply_clock_offset(const NtpReply& reply, NtpTimestamp request_transmit,
                          NtpTimestamp received_at);

/// The round-trip delay of the exchange, (T4 - T1) - (T3 - T2), with T1 the
/// reply's originate timestamp and `received_at` T4: computed exactly in
/// units of 2^-32 s, then rounded to the nearest nanosecond, ties to even.
SignedDuration round_trip_delay(const NtpReply& reply,
                                NtpTimestamp received_at);

/// The server's root distance, root delay / 2 + root dispersion: how far its
/// clock may be from the reference it follows, to the nearest nanosecond.
SignedDuration root_distance(const NtpReply& reply);

/// The failure of a sample whose server has a root distance above `limit`,
/// or nullopt.
std::optional<SntpFailure> root_distance_refusal(const SyncResult& sample,
                                                 SignedDuration limit);

/// Every check on `reply` to `request` (a packet of at least 48 bytes) as
/// received at `received_at` (T4): read_reply's, checked_clock_offset's, and
/// then a round-trip delay below zero by more than the precision of the two
/// clocks (the larger of the reply's precision and 1 µs), which no server
/// can give. The sample, or the failure of the first check that fails.
SampleOutcome check_sntp_reply(std::span<const uint8_t> request,
                               std::span<const uint8_t> reply,
                               NtpTimestamp received_at);

/// The refusal of a reply whose round-trip delay is below zero.
inline constexpr std::string_view kNegativeDelayText =
    "Server reply has a negative round-trip delay: the server cannot answer "
    "before it was asked";

/// The kiss code of a reference identifier: four ASCII characters with
/// trailing NULs removed.
std::string kiss_code(const std::array<uint8_t, 4>& reference_id);

/// What a kiss code means, "Unknown" for codes outside RFC 5905's list.
std::string_view kiss_code_text(std::string_view code);

}  // namespace velk
