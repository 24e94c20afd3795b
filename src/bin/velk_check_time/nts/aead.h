// SPDX-License-Identifier: Apache-2.0
// AES-SIV-CMAC-256 (RFC 5297) through GnuTLS's AEAD interface, as NTS seals
// and opens its authenticators: one associated data, one nonce, the 16-byte
// synthetic IV before the ciphertext.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "nts/gnutls.h"

namespace velk {

/// A key of AEAD_AES_SIV_CMAC_256: two AES-128 keys, 32 bytes.
using SivKey = std::array<uint8_t, 32>;

/// The synthetic IV and the ciphertext of `plaintext`. Throws Error
/// (NTSCryptoError) with the library's text when the library refuses.
std::vector<uint8_t> siv_seal(const GnuTls& tls, const SivKey& key,
                              std::span<const uint8_t> nonce,
                              std::span<const uint8_t> associated_data,
                              std::span<const uint8_t> plaintext);

/// The plaintext of a sealed `ciphertext`, or nullopt when it does not open
/// with this key, nonce and associated data.
std::optional<std::vector<uint8_t>> siv_open(
    const GnuTls& tls, const SivKey& key, std::span<const uint8_t> nonce,
    std::span<const uint8_t> associated_data,
    std::span<const uint8_t> ciphertext);

}  // namespace velk
