// SPDX-License-Identifier: Apache-2.0
// The records of the NTS key exchange (RFC 8915): the client's request and the
// checks on the server's response.
//
// A record is a critical bit and a 15-bit type, a 16-bit body length and the
// body, all big-endian. Bytes in, values out: no TLS here, so the parser can be
// tested record by record and fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

/// Record types of the key exchange.
enum class KeRecordType : uint16_t {
  EndOfMessage = 0,
  NextProtocol = 1,
  Error = 2,
  Warning = 3,
  Aead = 4,
  NewCookie = 5,
  NtpServer = 6,
  NtpPort = 7,
};

/// The one next protocol the client speaks: NTPv4.
inline constexpr uint16_t kNextProtocolNtpV4 = 0;

/// The one AEAD algorithm the client asks for (RFC 5297, IANA number 15).
inline constexpr uint16_t kAeadAesSivCmac256 = 15;

/// Its name, as the NTS detail line shows it.
inline constexpr std::string_view kAeadAesSivCmac256Name =
    "AEAD_AES_SIV_CMAC_256";

/// The client's request: Next Protocol Negotiation (NTPv4), AEAD Algorithm
/// Negotiation (AEAD_AES_SIV_CMAC_256) and End of Message.
std::vector<uint8_t> ke_request();

/// The length of the records in `bytes` up to and including the first End of
/// Message record, or nullopt while that record has not arrived in full.
std::optional<size_t> ke_response_length(std::span<const uint8_t> bytes);

/// What the server's response negotiated.
struct KeResponse {
  uint16_t next_protocol = kNextProtocolNtpV4;
  uint16_t aead = kAeadAesSivCmac256;
  std::vector<std::vector<uint8_t>> cookies;  ///< in the order received
  std::optional<std::string> ntp_server;      ///< NTPv4 Server, when sent
  std::optional<uint16_t> ntp_port;           ///< NTPv4 Port, when sent
};

/// Reads a complete response (up to its End of Message record) and checks it:
/// one Next Protocol record naming NTPv4 alone, one AEAD record naming the
/// algorithm asked for, at least one New Cookie, a well-formed NTPv4 Server
/// and Port when present; an Error or Warning record or an unknown critical
/// record ends it. Unknown records without the critical bit are skipped.
/// Throws Error (NTSKeyExchangeError) with the first check that fails.
KeResponse parse_ke_response(std::span<const uint8_t> bytes);

/// What the server's error code means: "unrecognized critical record", "bad
/// request", "internal server error", or "unknown error code".
std::string_view ke_error_code_text(uint16_t code);

}  // namespace velk
