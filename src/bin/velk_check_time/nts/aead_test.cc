// SPDX-License-Identifier: Apache-2.0
#include "nts/aead.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error/error.h"
#include "helpers/test_bytes.h"
#include "nts/gnutls.h"

namespace velk {
namespace {

Bytes hex(std::string_view text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

SivKey key_of(const Bytes& bytes) {
  SivKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// RFC 5297, appendix A: the deterministic example A.1 (the strings are the
// associated data and the plaintext) and the nonce-based example A.2 (two
// associated data, a nonce and the plaintext).
struct Vector {
  const char* name;
  Bytes key;
  std::vector<Bytes> strings;  // before the plaintext
  Bytes plaintext;
  Bytes output;  // the synthetic IV and the ciphertext
};

const Vector kVectors[] = {
    {"A.1",
     hex("fffefdfc fbfaf9f8 f7f6f5f4 f3f2f1f0 f0f1f2f3 f4f5f6f7 f8f9fafb "
         "fcfdfeff"),
     {hex("10111213 14151617 18191a1b 1c1d1e1f 20212223 24252627")},
     hex("11223344 55667788 99aabbcc ddee"),
     hex("85632d07 c6e8f37f 950acd32 0a2ecc93 40c02b96 90c4dc04 daef7f6a "
         "fe5c")},
    {"A.2",
     hex("7f7e7d7c 7b7a7978 77767574 73727170 40414243 44454647 48494a4b "
         "4c4d4e4f"),
     {hex("00112233 44556677 8899aabb ccddeeff deaddada deaddada ffeeddcc "
          "bbaa9988 77665544 33221100"),
      hex("10203040 50607080 90a0"),
      hex("09f91102 9d74e35b d84156c5 635688c0")},
     hex("74686973 20697320 736f6d65 20706c61 696e7465 78742074 6f20656e "
         "63727970 74207573 696e6720 5349562d 414553"),
     hex("7bdb6e3b 432667eb 06f4d14b ff2fbd0f cb900f2f ddbe4043 26601965 "
         "c889bf17 dba77ceb 094fa663 b7a3f748 ba8af829 ea64ad54 4a272e9c "
         "485b62a3 fd5c0d")},
};

// GnuTLS's AEAD takes exactly one associated data and one nonce, so neither
// example goes through it as it stands: A.1 has no nonce (the library
// requires one) and A.2 two associated data. SIV is built here from the
// library's AES-CMAC and AES block function, checked against both examples,
// and then the AEAD against it with one associated data and a nonce.
class Reference {
 public:
  explicit Reference(const GnuTls& tls)
      : hmac_fast_(
            value_or_fail(library_function<decltype(&::gnutls_hmac_fast)>(
                tls.library, "gnutls_hmac_fast"))),
        cipher_init_(
            value_or_fail(library_function<decltype(&::gnutls_cipher_init)>(
                tls.library, "gnutls_cipher_init"))),
        cipher_encrypt2_(
            value_or_fail(library_function<decltype(&::gnutls_cipher_encrypt2)>(
                tls.library, "gnutls_cipher_encrypt2"))),
        cipher_deinit_(
            value_or_fail(library_function<decltype(&::gnutls_cipher_deinit)>(
                tls.library, "gnutls_cipher_deinit"))) {}

  // SIV-encrypt of RFC 5297, section 2.6.
  Bytes seal(const Bytes& key, const std::vector<Bytes>& strings,
             const Bytes& plaintext) const {
    const Bytes mac_key(key.begin(), key.begin() + 16);
    const Bytes ctr_key(key.begin() + 16, key.end());
    std::vector<Bytes> all = strings;
    all.push_back(plaintext);
    const Bytes v = s2v(mac_key, all);
    Bytes counter = v;
    counter[8] &= 0x7f;
    counter[12] &= 0x7f;
    Bytes out = v;
    for (size_t at = 0; at < plaintext.size(); at += 16) {
      const Bytes pad = block(ctr_key, counter);
      for (size_t i = at; i < plaintext.size() && i < at + 16; ++i) {
        out.push_back(plaintext[i] ^ pad[i - at]);
      }
      for (int i = 15; i >= 0 && ++counter[i] == 0; --i) {
      }
    }
    return out;
  }

 private:
  Bytes cmac(const Bytes& key, const Bytes& data) const {
    Bytes out(16);
    EXPECT_EQ(hmac_fast_(GNUTLS_MAC_AES_CMAC_128, key.data(), key.size(),
                         data.data(), data.size(), out.data()),
              0);
    return out;
  }

  // One AES-128 block: CBC over a single block with a zero IV.
  Bytes block(const Bytes& key, const Bytes& in) const {
    gnutls_datum_t k{const_cast<uint8_t*>(key.data()), 16};
    Bytes zero(16, 0);
    gnutls_datum_t iv{zero.data(), 16};
    gnutls_cipher_hd_t handle = nullptr;
    EXPECT_EQ(cipher_init_(&handle, GNUTLS_CIPHER_AES_128_CBC, &k, &iv), 0);
    Bytes out(16);
    EXPECT_EQ(cipher_encrypt2_(handle, in.data(), 16, out.data(), 16), 0);
    cipher_deinit_(handle);
    return out;
  }

  static Bytes dbl(Bytes d) {
    const bool carry = (d[0] & 0x80) != 0;
    for (size_t i = 0; i < 15; ++i) {
      d[i] = static_cast<uint8_t>(d[i] << 1 | d[i + 1] >> 7);
    }
    d[15] = static_cast<uint8_t>(d[15] << 1);
    if (carry) d[15] ^= 0x87;
    return d;
  }

  // S2V of section 2.4, for one string or more.
  Bytes s2v(const Bytes& key, const std::vector<Bytes>& strings) const {
    Bytes d = cmac(key, Bytes(16, 0));
    for (size_t i = 0; i + 1 < strings.size(); ++i) {
      const Bytes m = cmac(key, strings[i]);
      d = dbl(d);
      for (size_t j = 0; j < 16; ++j) d[j] ^= m[j];
    }
    Bytes t = strings.back();
    if (t.size() >= 16) {
      for (size_t j = 0; j < 16; ++j) t[t.size() - 16 + j] ^= d[j];
    } else {
      d = dbl(d);
      t.push_back(0x80);
      t.resize(16, 0);
      for (size_t j = 0; j < 16; ++j) t[j] ^= d[j];
    }
    return cmac(key, t);
  }

  decltype(&::gnutls_hmac_fast) hmac_fast_;
  decltype(&::gnutls_cipher_init) cipher_init_;
  decltype(&::gnutls_cipher_encrypt2) cipher_encrypt2_;
  decltype(&::gnutls_cipher_deinit) cipher_deinit_;
};

class Aead : public testing::Test {
 protected:
  GnuTls tls = load_gnutls();
};

TEST_F(Aead, ReferenceMatchesTheRfc5297Examples) {
  const Reference reference(tls);
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(reference.seal(v.key, v.strings, v.plaintext), v.output);
  }
}

TEST_F(Aead, SealAndOpenAgreeWithTheReference) {
  const Reference reference(tls);
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    const SivKey key = key_of(v.key);
    // One associated data and a nonce, as the AEAD takes them.
    const Bytes ad = v.strings.front();
    const Bytes nonce = hex("09f91102 9d74e35b d84156c5 635688c0");
    for (const Bytes& plaintext : {v.plaintext, Bytes{}}) {
      const Bytes expected = reference.seal(v.key, {ad, nonce}, plaintext);
      EXPECT_EQ(siv_seal(tls, key, nonce, ad, plaintext), expected);
      EXPECT_EQ(siv_open(tls, key, nonce, ad, expected), plaintext);
    }
  }
}

TEST_F(Aead, EmptyPlaintextSealsToTheTagAlone) {
  const SivKey key = key_of(kVectors[0].key);
  const Bytes& ad = kVectors[0].strings[0];
  const Bytes nonce(16, 0x5a);
  const Bytes sealed = siv_seal(tls, key, nonce, ad, {});
  // The synthetic IV of the associated data, the nonce and the empty string.
  EXPECT_EQ(sealed, Reference(tls).seal(kVectors[0].key, {ad, nonce}, {}));
  EXPECT_EQ(siv_open(tls, key, nonce, ad, sealed), Bytes{});
  for (size_t bit = 0; bit < 8 * sealed.size(); ++bit) {
    Bytes changed = sealed;
    changed[bit / 8] ^= static_cast<uint8_t>(1u << bit % 8);
    EXPECT_EQ(siv_open(tls, key, nonce, ad, changed), std::nullopt) << bit;
  }
}

TEST_F(Aead, AnyChangedByteDoesNotOpen) {
  const SivKey key = key_of(kVectors[0].key);
  const Bytes& ad = kVectors[0].strings[0];
  const Bytes& plaintext = kVectors[0].plaintext;
  const Bytes nonce(16, 0x01);
  const Bytes sealed = siv_seal(tls, key, nonce, ad, plaintext);
  ASSERT_EQ(siv_open(tls, key, nonce, ad, sealed), plaintext);
  for (size_t i = 0; i < sealed.size(); ++i) {
    Bytes changed = sealed;
    changed[i] ^= 0x01;
    EXPECT_EQ(siv_open(tls, key, nonce, ad, changed), std::nullopt) << i;
  }
  Bytes other_ad = ad;
  other_ad[3] ^= 0x80;
  EXPECT_EQ(siv_open(tls, key, nonce, other_ad, sealed), std::nullopt);
  Bytes other_nonce = nonce;
  other_nonce[15] ^= 1;
  EXPECT_EQ(siv_open(tls, key, other_nonce, ad, sealed), std::nullopt);
  SivKey other_key = key;
  other_key[0] ^= 1;
  EXPECT_EQ(siv_open(tls, other_key, nonce, ad, sealed), std::nullopt);
  EXPECT_EQ(siv_open(tls, key, nonce, ad, Bytes(15, 0)), std::nullopt);
  EXPECT_EQ(siv_open(tls, key, {}, ad, sealed), std::nullopt);
}

}  // namespace
}  // namespace velk
