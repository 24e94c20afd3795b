// SPDX-License-Identifier: Apache-2.0
#include "nts/extension_fields.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error/error_of.h"
#include "helpers/test_bytes.h"

namespace velk {
namespace {

// Checks the bytes that the request builders write and what the reply parser accepts, returns or
// refuses. Expected fields are put together by a separate helper that neither pads nor enforces a
// minimum, so it can also make the malformed ones. Refusals are run through parse_reply_fields and
// then check_reply_fields, and the error text shows which rule stopped them.
UniqueId unique_id(uint8_t first) {
  UniqueId id;
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(first + i);
  return id;
}

// The length is written as 4 plus the body exactly as given: an 8-byte body makes a field of 12,
// too short, and a 33-byte body one of 37, not a multiple of four.
Bytes field(uint16_t type, Bytes body) {
  const size_t length = 4 + body.size();
  Bytes out(length);
  out[0] = static_cast<uint8_t>(type >> 8);
  out[1] = static_cast<uint8_t>(type);
  out[2] = static_cast<uint8_t>(length >> 8);
  out[3] = static_cast<uint8_t>(length);
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

// Only its size matters here: the parser starts after these 48 bytes and does not look at them.
const Bytes kHeader(48, 0x24);

TEST(ExtensionFields, RequestFieldsPaddedToFourBytes) {
  // The 13-byte cookie is padded with three zeros to 16, which makes a field of 20 bytes.
  const Bytes fields = request_fields(unique_id(1), Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0xa, 0xb, 0xc});
  Bytes id(32);
  for (size_t i = 0; i < 32; ++i) id[i] = static_cast<uint8_t>(1 + i);
  EXPECT_EQ(fields, join({field(0x0104, id),
                          field(0x0204, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0xa, 0xb,
                                         0xc, 0, 0, 0})}));
}

TEST(ExtensionFields, ShortCookieFieldIsSixteenBytes) {
  const Bytes fields = request_fields(unique_id(0), Bytes{1, 2});
  // The identifier's field takes 4 + 32 = 36 bytes, so the cookie field starts at offset 36.
  EXPECT_EQ(Bytes(fields.begin() + 36, fields.end()),
            field(0x0204, {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ExtensionFields, TheLongestCookieMakesARequestOfTheLongestSize) {
  // The sum is 48 + 36 + (4 + 1152) + 40 = 1280. The longest cookie, 1152 bytes, is a multiple of
  // four, so padding adds nothing.
  const size_t size =
      48 + request_fields(unique_id(1), Bytes(kMaxCookieSize, 7)).size() +
      authenticator_field(Bytes(kNonceSize, 1), Bytes(kSivTagSize, 2)).size();
  EXPECT_EQ(size, kMaxRequestSize);
}

TEST(ExtensionFields, AuthenticatorLayout) {
  const Bytes nonce(16, 0xaa);
  Bytes ciphertext(18, 0xbb);
  // The lengths name 16 and 18 bytes without padding; the two zeros added last bring the
  // ciphertext to 20.
  Bytes body{0, 16, 0, 18};
  body.insert(body.end(), nonce.begin(), nonce.end());
  body.insert(body.end(), ciphertext.begin(), ciphertext.end());
  body.insert(body.end(), {0, 0});
  EXPECT_EQ(authenticator_field(nonce, ciphertext), field(0x0404, body));
}

TEST(ExtensionFields, ReplyFieldsRoundTrip) {
  const UniqueId id = unique_id(7);
  const Bytes nonce(16, 0x11);
  const Bytes ciphertext(40, 0x22);
  const Bytes before = join({kHeader, request_fields(id, Bytes(100, 3))});
  // The field after the authenticator must neither disturb the parse nor show up in the
  // authenticated range, which has to equal `before` exactly.
  const Bytes datagram = join({before, authenticator_field(nonce, ciphertext),
                               field(0x0999, Bytes(12, 0))});
  const ReplyFields f = parse_reply_fields(datagram);
  EXPECT_EQ(Bytes(f.unique_id.begin(), f.unique_id.end()),
            Bytes(id.begin(), id.end()));
  EXPECT_EQ(Bytes(f.authenticated.begin(), f.authenticated.end()), before);
  EXPECT_EQ(Bytes(f.nonce.begin(), f.nonce.end()), nonce);
  EXPECT_EQ(Bytes(f.ciphertext.begin(), f.ciphertext.end()), ciphertext);
  // Passes by not throwing.
  check_reply_fields(f, id);
}

TEST(ExtensionFields, RefusedReplies) {
  const std::string p = "error on SNTP request: Protocol error: ";
  const UniqueId id = unique_id(7);
  const Bytes good_id = field(0x0104, Bytes(id.begin(), id.end()));
  const Bytes auth = authenticator_field(Bytes(16, 1), Bytes(16, 2));
  struct Case {
    const char* name;
    Bytes datagram;
    std::string text;
  };
  // The cases also fix the order of the checks: with a wrong identifier and no authenticator, the
  // missing authenticator is what gets reported. In the last two, the lengths fit the body exactly
  // (4 + 4 + 8 = 16 and 4 + 0 + 16 = 20), so only the rules on tag size and empty nonce can refuse
  // them. The field past the end claims 40 bytes where 24 are left.
  const Case cases[] = {
      {"plain packet", kHeader, p + "Server reply is not authenticated"},
      {"no authenticator", join({kHeader, good_id}),
       p + "Server reply is not authenticated"},
      {"other identifier, no authenticator",
       join({kHeader, request_fields(unique_id(8), Bytes(16, 0))}),
       p + "Server reply is not authenticated"},
      {"other identifier",
       join({kHeader, request_fields(unique_id(8), Bytes(16, 0)), auth}),
       p + "Server reply contains invalid unique identifier"},
      {"no identifier", join({kHeader, auth}),
       p + "Server reply contains invalid unique identifier"},
      {"two identifiers", join({kHeader, good_id, good_id, auth}),
       p + "Server reply contains invalid unique identifier"},
      {"short field", join({kHeader, field(0x0104, Bytes(8, 0))}),
       p + "Server reply contains invalid extension field"},
      {"unaligned field", join({kHeader, field(0x0104, Bytes(33, 0))}),
       p + "Server reply contains invalid extension field"},
      {"field past the end", join({kHeader, Bytes{1, 4, 0, 40}, Bytes(20, 0)}),
       p + "Server reply contains invalid extension field"},
      {"trailing bytes", join({kHeader, good_id, Bytes{1, 2}}),
       p + "Server reply contains invalid extension field"},
      {"nonce past the body",
       join({kHeader, good_id, field(0x0404, {0, 16, 0, 16, 1, 2, 3, 4, 5, 6, 7, 8})}),
       p + "Server reply contains invalid extension field"},
      {"ciphertext shorter than the tag",
       join({kHeader, good_id,
             field(0x0404, join({{0, 4, 0, 8}, Bytes(12, 0)}))}),
       p + "Server reply contains invalid extension field"},
      {"empty nonce",
       join({kHeader, good_id, field(0x0404, join({{0, 0, 0, 16}, Bytes(16, 0)}))}),
       p + "Server reply contains invalid extension field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] {
                check_reply_fields(parse_reply_fields(c.datagram), id);
              }),
              c.text);
  }
}

TEST(ExtensionFields, CookiesOfThePlaintext) {
  // The field of another type in the middle must be passed over without ending the walk, so both
  // cookies come back in order.
  const Bytes plaintext = join({field(0x0204, Bytes(12, 5)),
                                field(0x0123, Bytes(12, 0)),
                                field(0x0204, Bytes(16, 6))});
  EXPECT_EQ(cookies_of(plaintext),
            (std::vector<Bytes>{Bytes(12, 5), Bytes(16, 6)}));
  // An empty plaintext is valid and holds no cookies, while three bytes are too few for a field
  // header and are refused.
  EXPECT_TRUE(cookies_of({}).empty());
  EXPECT_EQ(error_of([] { cookies_of(Bytes{0, 1, 0}); }),
            "error on SNTP request: Protocol error: Server reply contains "
            "invalid extension field");
}

}  // namespace
}  // namespace velk
