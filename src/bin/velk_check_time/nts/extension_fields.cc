// SPDX-License-Identifier: Apache-2.0
#include "nts/extension_fields.h"

#include <algorithm>
#include <string>

#include "error/error.h"
#include "nts/wire.h"

namespace velk {
namespace {

// Builds the NTP extension fields of an NTS request and takes apart those of a reply. Writing goes
// through put_field, which sets type, length and zero padding. Reading goes through next_field,
// which checks each length before the offset moves on, for the reply datagram and the opened
// plaintext alike. Parsing a reply yields spans into the datagram, which must outlive them;
// check_reply_fields then judges that result.
constexpr size_t kHeaderSize = 48;
constexpr size_t kFieldHeader = 4;
// RFC 7822: no extension field is shorter, with or without a MAC after it.
constexpr size_t kMinFieldLength = 16;

[[noreturn]] void invalid_field() {
  fail(SntpFailure{SntpFailure::Kind::Protocol,
                   "Server reply contains invalid extension field"});
}

// Rounds up to a multiple of four: 13 gives 16, and 16 stays 16.
size_t padded(size_t n) { return (n + 3) / 4 * 4; }

// The length counts header and padding. A 2-byte body needs 4 + 4 = 8 bytes, is raised to the
// minimum of 16, and so gets 10 zeros after it.
void put_field(std::vector<uint8_t>& out, uint16_t type,
               std::span<const uint8_t> body) {
  const size_t length =
      std::max(kFieldHeader + padded(body.size()), kMinFieldLength);
  put_u16(out, type);
  put_u16(out, static_cast<uint16_t>(length));
  out.insert(out.end(), body.begin(), body.end());
  out.resize(out.size() + length - kFieldHeader - body.size(), 0);
}

void put_padded(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.resize(out.size() + padded(bytes.size()) - bytes.size(), 0);
}

// One field of a run of fields: its type and body, `at` moved past it.
struct Field {
  uint16_t type;
  std::span<const uint8_t> body;
};

// Needs `at` no greater than the size, or the subtraction would wrap. The length check keeps that
// true for the next call, and the minimum length makes every successful call advance, so the
// callers' loops end.
Field next_field(std::span<const uint8_t> fields, size_t& at) {
  if (fields.size() - at < kFieldHeader) invalid_field();
  const uint16_t type = read_u16(fields, at);
  const size_t length = read_u16(fields, at + 2);
  if (length < kMinFieldLength || length % 4 != 0 ||
      length > fields.size() - at) {
    invalid_field();
  }
  const Field field{type, fields.subspan(at + kFieldHeader,
                                         length - kFieldHeader)};
  at += length;
  return field;
}

}  // namespace

std::vector<uint8_t> request_fields(const UniqueId& unique_id,
                                    std::span<const uint8_t> cookie) {
  std::vector<uint8_t> out;
  put_field(out, kUniqueIdentifierField, unique_id);
  put_field(out, kNtsCookieField, cookie);
  return out;
}

std::vector<uint8_t> authenticator_field(std::span<const uint8_t> nonce,
                                         std::span<const uint8_t> ciphertext) {
  std::vector<uint8_t> body;
  put_u16(body, static_cast<uint16_t>(nonce.size()));
  put_u16(body, static_cast<uint16_t>(ciphertext.size()));
  put_padded(body, nonce);
  put_padded(body, ciphertext);
  std::vector<uint8_t> out;
  put_field(out, kNtsAuthenticatorField, body);
  return out;
}

ReplyFields parse_reply_fields(std::span<const uint8_t> datagram) {
  ReplyFields result;
  // A datagram of 48 bytes or fewer skips the loop and gives empty spans, not an error.
  size_t at = kHeaderSize;
  while (at < datagram.size()) {
    const size_t start = at;
    const Field field = next_field(datagram, at);
    if (field.type == kUniqueIdentifierField) {
      // An accepted field has at least 12 body bytes, so a non-empty span is enough to show that
      // an identifier was already seen.
      if (!result.unique_id.empty()) {
        fail(SntpFailure{SntpFailure::Kind::Protocol, kInvalidUniqueIdText});
      }
      result.unique_id = field.body;
    } else if (field.type == kNtsAuthenticatorField) {
      if (field.body.size() < 4) invalid_field();
      const size_t nonce_length = read_u16(field.body, 0);
      const size_t ciphertext_length = read_u16(field.body, 2);
      // The two lengths are those before padding, but the space they take is padded: 16 and 18
      // need 4 + 16 + 20 = 40 bytes. Demanding a whole tag also means that an empty ciphertext can
      // only stand for a missing authenticator.
      if (nonce_length == 0 || ciphertext_length < kSivTagSize ||
          4 + padded(nonce_length) + padded(ciphertext_length) >
              field.body.size()) {
        invalid_field();
      }
      // Ends just before the authenticator's own type bytes, the same range that the sender sealed
      // as associated data.
      result.authenticated = datagram.first(start);
      result.nonce = field.body.subspan(4, nonce_length);
      result.ciphertext =
          field.body.subspan(4 + padded(nonce_length), ciphertext_length);
      break;
    }
  }
  return result;
}

void check_reply_fields(const ReplyFields& fields, const UniqueId& unique_id) {
  // A reply without an authenticator is a plain one, whatever else it has.
  if (fields.ciphertext.empty()) refuse_unauthenticated_reply();
  // Compares the lengths too, so a missing or shortened identifier fails like a different one.
  if (!std::equal(fields.unique_id.begin(), fields.unique_id.end(),
                  unique_id.begin(), unique_id.end())) {
    fail(SntpFailure{SntpFailure::Kind::Protocol, kInvalidUniqueIdText});
  }
}

void refuse_unauthenticated_reply() {
  fail(SntpFailure{SntpFailure::Kind::Protocol, kUnauthenticatedReplyText});
}

std::vector<std::vector<uint8_t>> cookies_of(
    std::span<const uint8_t> plaintext) {
  std::vector<std::vector<uint8_t>> cookies;
  size_t at = 0;
  while (at < plaintext.size()) {
    const Field field = next_field(plaintext, at);
    if (field.type == kNtsCookieField) {
      // The body is copied with any padding, since a cookie field has no separate length for the
      // cookie itself. Fields of other types are skipped.
      cookies.emplace_back(field.body.begin(), field.body.end());
    }
  }
  return cookies;
}

}  // namespace velk
