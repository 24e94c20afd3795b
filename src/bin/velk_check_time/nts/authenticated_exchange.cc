// SPDX-License-Identifier: Apache-2.0
#include "nts/authenticated_exchange.h"

#include <string>
#include <utility>

#include "error/error.h"
#include "nts/aead.h"
#include "nts/extension_fields.h"
#include "sntp/packet.h"
#include "sntp/server_address.h"

namespace velk {
namespace {

// From the library already loaded: the plain run imports nothing for it.
void fill_random(const GnuTls& tls, gnutls_rnd_level_t level,
                 std::span<uint8_t> bytes) {
  if (const int ret = tls.rnd(level, bytes.data(), bytes.size()); ret < 0) {
    throw Error(NtsKeFailure{std::string("random bytes: ") + tls.strerror(ret)});
  }
}

}  // namespace

ExchangeAuthentication nts_authentication(const GnuTls& tls,
                                          const KeOutcome& ke,
                                          std::vector<uint8_t> cookie) {
  UniqueId unique_id;
  fill_random(tls, GNUTLS_RND_RANDOM, unique_id);
  std::array<uint8_t, kNonceSize> nonce;
  fill_random(tls, GNUTLS_RND_NONCE, nonce);
  ExchangeAuthentication authentication;
  authentication.request_fields = [&tls, unique_id, nonce,
                                   key = ke.client_to_server,
                                   cookie = std::move(cookie)](
                                      std::span<const uint8_t> header) {
    std::vector<uint8_t> fields = request_fields(unique_id, cookie);
    // The authenticator covers the header and every field before it.
    std::vector<uint8_t> associated(header.begin(), header.end());
    associated.insert(associated.end(), fields.begin(), fields.end());
    const std::vector<uint8_t> sealed = siv_seal(tls, key, nonce, associated, {});
    const std::vector<uint8_t> authenticator = authenticator_field(nonce, sealed);
    fields.insert(fields.end(), authenticator.begin(), authenticator.end());
    return fields;
  };
  authentication.check_reply = [&tls, unique_id, key = ke.server_to_client](
                                   const NtpReply& reply,
                                   std::span<const uint8_t> datagram) {
    // A kiss-o'-death carries no authenticator; the plain checks tell its
    // code, but NTSN, the NTS negative acknowledgment, is told here.
    if (reply.stratum == 0) {
      if (kiss_code(reply.reference_id) == "NTSN") {
        throw Error(SntpFailure{
            SntpFailure::Kind::Protocol,
            "Kiss-o'-Death packet received: NTS negative acknowledgment: the "
            "server could not use the cookie or the authenticator"});
      }
      return;
    }
    const ReplyFields fields = parse_reply_fields(datagram);
    check_reply_fields(fields, unique_id);
    const std::optional<std::vector<uint8_t>> plaintext =
        siv_open(tls, key, fields.nonce, fields.authenticated, fields.ciphertext);
    if (!plaintext) refuse_unauthenticated_reply();
    // The new cookies it brings: one run needs no more than it has.
    (void)cookies_of(*plaintext);
  };
  return authentication;
}

asio::awaitable<NtsSyncResult> nts_synchronize(const GnuTls& tls,
                                               KeSettings ke_settings,
                                               SntpSettings sntp,
                                               std::string server) {
  KeOutcome ke = co_await key_exchange(tls, std::move(ke_settings),
                                       std::move(server));
  const std::string ntp_host = ke.response.ntp_server.value_or(ke.host);
  const uint16_t ntp_port = ke.response.ntp_port.value_or(kNtpPort);
  std::vector<uint8_t> cookie = ke.response.cookies.front();
  NtsSyncResult result;
  result.sync = co_await synchronize(
      std::move(sntp), complete_server_address(ntp_host, ntp_port),
      nts_authentication(tls, ke, std::move(cookie)));
  result.ke_server = complete_server_address(ke.host, ke.port);
  result.aead = kAeadAesSivCmac256Name;
  result.certificate_expiry = ke.certificate_expiry;
  co_return result;
}

}  // namespace velk
