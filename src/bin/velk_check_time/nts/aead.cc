// SPDX-License-Identifier: Apache-2.0
#include "nts/aead.h"

#include <memory>
#include <string>
#include <type_traits>

#include "error/error.h"

namespace velk {
namespace {

constexpr size_t kTagSize = 16;

// Keeps only a pointer to the function table, so the GnuTls object must outlive each Cipher made
// from it.
struct CipherDeinit {
  const GnuTls* tls;
  void operator()(gnutls_aead_cipher_hd_t handle) const {
    tls->aead_cipher_deinit(handle);
  }
};
using Cipher =
    std::unique_ptr<std::remove_pointer_t<gnutls_aead_cipher_hd_t>, CipherDeinit>;

// The cipher of `key`; GnuTLS copies the key into it.
Cipher make_cipher(const GnuTls& tls, const SivKey& key) {
  // gnutls_datum_t has no const form, hence the cast; the key is only read.
  gnutls_datum_t datum{const_cast<uint8_t*>(key.data()),
                       static_cast<unsigned>(key.size())};
  gnutls_aead_cipher_hd_t handle = nullptr;
  const int ret =
      tls.aead_cipher_init(&handle, GNUTLS_CIPHER_AES_128_SIV, &datum);
  if (ret < 0) {
    throw Error(NtsCryptoFailure{std::string("AES-SIV-CMAC-256: ") +
                             tls.strerror(ret)});
  }
  // The handle gets its owner only after a successful init, so the error path above releases
  // nothing.
  return Cipher(handle, CipherDeinit{&tls});
}

}  // namespace

std::vector<uint8_t> siv_seal(const GnuTls& tls, const SivKey& key,
                              std::span<const uint8_t> nonce,
                              std::span<const uint8_t> associated_data,
                              std::span<const uint8_t> plaintext) {
  if (nonce.empty()) {
    throw Error(NtsCryptoFailure{"AES-SIV-CMAC-256: no nonce"});
  }
  const Cipher cipher = make_cipher(tls, key);
  // SIV adds the tag and no padding: a 14-byte plaintext needs 30 bytes.
  std::vector<uint8_t> out(plaintext.size() + kTagSize);
  // Goes in as the room in `out` and comes back as the number of bytes written.
  size_t length = out.size();
  const int ret = tls.aead_cipher_encrypt(
      cipher.get(), nonce.data(), nonce.size(), associated_data.data(),
      associated_data.size(), kTagSize, plaintext.data(), plaintext.size(),
      out.data(), &length);
  if (ret < 0) {
    throw Error(NtsCryptoFailure{std::string("AES-SIV-CMAC-256: ") +
                             tls.strerror(ret)});
  }
  out.resize(length);
  return out;
}

std::optional<std::vector<uint8_t>> siv_open(
    const GnuTls& tls, const SivKey& key, std::span<const uint8_t> nonce,
    std::span<const uint8_t> associated_data,
    std::span<const uint8_t> ciphertext) {
  // The library asserts a nonce; a reply without one does not open.
  if (ciphertext.size() < kTagSize || nonce.empty()) return std::nullopt;
  // A failing key setup still throws from here; nullopt is kept for input that doesn't open.
  const Cipher cipher = make_cipher(tls, key);
  // Larger than needed by the tag; the resize below cuts it to the plaintext. A ciphertext of
  // exactly 16 bytes opens to an empty vector, which is not nullopt.
  std::vector<uint8_t> out(ciphertext.size());
  size_t length = out.size();
  const int ret = tls.aead_cipher_decrypt(
      cipher.get(), nonce.data(), nonce.size(), associated_data.data(),
      associated_data.size(), kTagSize, ciphertext.data(), ciphertext.size(),
      out.data(), &length);
  // The buffer is dropped here, so no bytes that failed authentication reach the caller.
  if (ret < 0) return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace velk
