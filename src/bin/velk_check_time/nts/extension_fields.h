// SPDX-License-Identifier: Apache-2.0
// The NTP extension fields of NTS (RFC 8915, RFC 7822): the request's Unique
// Identifier, NTS Cookie and Authenticator, and the checks on a reply's.
//
// A field is a 16-bit type, a 16-bit length that includes the four header
// bytes, and the body, padded to a multiple of four bytes. No cryptography
// here: the caller seals and opens the authenticator's ciphertext.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velk {

/// Extension field types.
inline constexpr uint16_t kUniqueIdentifierField = 0x0104;
inline constexpr uint16_t kNtsCookieField = 0x0204;
inline constexpr uint16_t kNtsAuthenticatorField = 0x0404;

/// The Unique Identifier the client sends: 32 random bytes.
inline constexpr size_t kUniqueIdSize = 32;
using UniqueId = std::array<uint8_t, kUniqueIdSize>;

/// The nonce of the client's authenticator, as AES-SIV-CMAC-256 takes it.
inline constexpr size_t kNonceSize = 16;

/// The synthetic IV that AES-SIV puts before the ciphertext.
inline constexpr size_t kSivTagSize = 16;

/// The refusals of a reply's NTS fields.
inline constexpr const char* kUnauthenticatedReplyText =
    "Server reply is not authenticated";
inline constexpr const char* kInvalidUniqueIdText =
    "Server reply contains invalid unique identifier";

/// The longest request the client sends: the IPv6 minimum MTU, so that no
/// request needs fragments.
inline constexpr size_t kMaxRequestSize = 1280;

/// The longest cookie a request of kMaxRequestSize carries: what the 48-byte
/// header, the Unique Identifier's field (36 bytes), the cookie field's header
/// (4) and the authenticator's field (40: header, two lengths, the nonce and
/// the synthetic IV) leave.
inline constexpr size_t kMaxCookieSize =
    kMaxRequestSize - 48 - (4 + kUniqueIdSize) - 4 -
    (4 + 4 + kNonceSize + kSivTagSize);

/// The request's fields before the authenticator, to follow its 48-byte
/// header: the Unique Identifier and the cookie.
std::vector<uint8_t> request_fields(const UniqueId& unique_id,
                                    std::span<const uint8_t> cookie);

/// The NTS Authenticator and Encrypted Extension Fields field with `nonce`
/// and the sealed `ciphertext`, to come last.
std::vector<uint8_t> authenticator_field(std::span<const uint8_t> nonce,
                                         std::span<const uint8_t> ciphertext);

/// Where a reply's NTS fields are. The spans point into the datagram.
struct ReplyFields {
  std::span<const uint8_t> unique_id;  ///< empty when the reply has none
  /// The associated data of the authenticator: the datagram before it.
  std::span<const uint8_t> authenticated;
  std::span<const uint8_t> nonce;
  std::span<const uint8_t> ciphertext;  ///< empty when there is no authenticator
};

/// Walks the extension fields after the 48-byte header up to the first
/// authenticator (fields after it are not authenticated and are left alone).
/// Throws Error (SNTPError, protocol) "Server reply contains invalid
/// extension field" for a field whose length or layout is wrong, "Server
/// reply contains invalid unique identifier" for a second one.
ReplyFields parse_reply_fields(std::span<const uint8_t> datagram);

/// Checks that the reply carries an authenticator and the request's Unique
/// Identifier: Error (SNTPError, protocol) "Server reply is not
/// authenticated" or "Server reply contains invalid unique identifier".
void check_reply_fields(const ReplyFields& fields, const UniqueId& unique_id);

/// Throws the Error (SNTPError, protocol) "Server reply is not
/// authenticated", for an authenticator that does not open.
[[noreturn]] void refuse_unauthenticated_reply();

/// The cookies among the fields of an opened authenticator's plaintext.
/// Throws the invalid extension field Error for fields that do not parse.
std::vector<std::vector<uint8_t>> cookies_of(std::span<const uint8_t> plaintext);

}  // namespace velk
