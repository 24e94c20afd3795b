// SPDX-License-Identifier: Apache-2.0
// Input: a reply datagram after the 48-byte header (the header is zeros), and
// the request's Unique Identifier taken from its first 32 bytes. Every input
// must be refused with an SNTP protocol Error or yield fields that lie inside
// the datagram and passed each check.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "error/error.h"
#include "nts/extension_fields.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool inside(std::span<const uint8_t> part, std::span<const uint8_t> whole) {
  return part.empty() || (part.data() >= whole.data() &&
                          part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> datagram(48, 0);
  datagram.insert(datagram.end(), data, data + size);
  velk::UniqueId id{};
  std::copy_n(data, std::min(size, id.size()), id.begin());
  try {
    const velk::ReplyFields fields = velk::parse_reply_fields(datagram);
    require(inside(fields.unique_id, datagram));
    require(inside(fields.nonce, datagram));
    require(inside(fields.ciphertext, datagram));
    require(fields.authenticated.size() <= datagram.size());
    velk::check_reply_fields(fields, id);
    require(std::equal(fields.unique_id.begin(), fields.unique_id.end(),
                       id.begin(), id.end()));
    require(fields.ciphertext.size() >= velk::kSivTagSize);
    require(!fields.nonce.empty());
    require(fields.authenticated.size() >= 48);
    // The plaintext of an opened authenticator is read the same way.
    for (const auto& cookie : velk::cookies_of(fields.ciphertext)) {
      require(cookie.size() % 4 == 0);
    }
  } catch (const velk::Error& e) {
    require(velk::message(e).starts_with("error on SNTP request: Protocol error: Server reply "));
  }
  return 0;
}
