// SPDX-License-Identifier: Apache-2.0
#include "nts/authenticated_exchange.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "error/error.h"
#include "nts/aead.h"
#include "nts/extension_fields.h"
#include "sntp/packet.h"
#include "sntp/server_address.h"
#include "time/date_time.h"

namespace velk {
namespace {

// From the library already loaded: the plain run imports nothing for it.
void fill_random(const GnuTls& tls, gnutls_rnd_level_t level,
                 std::span<uint8_t> bytes) {
  if (const int ret = tls.rnd(level, bytes.data(), bytes.size()); ret < 0) {
    throw Error(
        NtsCryptoFailure{std::string("random bytes: ") + tls.strerror(ret)});
  }
}

// The samples' authentications, and the failure that is no sample's.
struct NtsSamples {
  std::vector<ExchangeAuthentication> authentication;  ///< one per cookie
  int current = 0;  ///< the sample whose request went out last
  std::optional<Error> failure;
};

// Runs an authentication step inside the query's handlers, which must not
// throw: an SNTP error is the sample's failure, as a plain check returns
// its own; any other (the TLS library's) ends the sampling too and is kept
// to be thrown, as it is, once the query is over.
template <typename Step>
std::optional<SntpFailure> step_failure(NtsSamples& samples, Step step) {
  try {
    step();
    return std::nullopt;
  } catch (Error& e) {
    if (SNTPError* sntp = std::get_if<SNTPError>(&e.kind)) {
      return std::move(sntp->cause);
    }
    SntpFailure stop{SntpFailure::Kind::Protocol, message(e)};
    if (!samples.failure) samples.failure.emplace(std::move(e));
    return stop;
  }
}

// The plain request with the authentication of its sample after it, and the
// plain reply checks with that sample's check between them where the single
// exchange makes it: after the reply is read and its receive time taken.
ExchangeRules nts_exchange_rules(std::shared_ptr<NtsSamples> samples) {
  return ExchangeRules{
      [samples](size_t, int sample)
          -> std::variant<std::vector<uint8_t>, SntpFailure> {
        const NtpPacket header = make_request(ntp_timestamp_of(now_utc()));
        std::vector<uint8_t> datagram(header.begin(), header.end());
        samples->current = sample;
        std::vector<uint8_t> fields;
        if (std::optional<SntpFailure> failed =
                step_failure(*samples, [&] {
                  fields = samples->authentication[sample].request_fields(
                      header);
                })) {
          return std::move(*failed);
        }
        datagram.insert(datagram.end(), fields.begin(), fields.end());
        return datagram;
      },
      [samples](size_t, std::span<const uint8_t> request,
                std::span<const uint8_t> reply) -> SampleOutcome {
        std::variant<NtpReply, SntpFailure> read = read_reply(reply);
        if (SntpFailure* refused = std::get_if<SntpFailure>(&read)) {
          return std::move(*refused);
        }
        const NtpReply& parsed = std::get<NtpReply>(read);
        const NtpTimestamp received_at = ntp_timestamp_of(now_utc());
        if (std::optional<SntpFailure> failed =
                step_failure(*samples, [&] {
                  samples->authentication[samples->current].check_reply(
                      parsed, reply);
                })) {
          return std::move(*failed);
        }
        std::variant<double, SntpFailure> offset = checked_clock_offset(
            parsed, transmit_timestamp_of(request), received_at);
        if (SntpFailure* refused = std::get_if<SntpFailure>(&offset)) {
          return std::move(*refused);
        }
        return SyncResult{std::get<double>(offset),
                          round_trip_delay(parsed, received_at),
                          parsed.stratum};
      },
      kMaxAuthenticatedReply};
}

// The NTS detail's facts of a key exchange.
NtsSyncResult ke_facts(const KeOutcome& ke) {
  NtsSyncResult result;
  result.ke_server = complete_server_address(ke.host, ke.port);
  result.aead = kAeadAesSivCmac256Name;
  result.certificate_expiry = ke.certificate_expiry;
  return result;
}

// "host:port" of the NTP server that the key exchange negotiated.
std::string negotiated_server(const KeOutcome& ke) {
  return complete_server_address(ke.response.ntp_server.value_or(ke.host),
                                 ke.response.ntp_port.value_or(kNtpPort));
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
  std::vector<uint8_t> cookie = ke.response.cookies.front();
  NtsSyncResult result = ke_facts(ke);
  result.sync = co_await synchronize(
      std::move(sntp), negotiated_server(ke),
      nts_authentication(tls, ke, std::move(cookie)));
  co_return result;
}

asio::awaitable<NtsQueryResult> nts_query(const GnuTls& tls,
                                          KeSettings ke_settings,
                                          SntpSettings sntp,
                                          std::string server, int samples) {
  KeOutcome ke = co_await key_exchange(tls, std::move(ke_settings),
                                       std::move(server));
  auto authenticated = std::make_shared<NtsSamples>();
  // A cookie is good for one request: no more samples than cookies.
  const size_t count =
      std::min(static_cast<size_t>(samples), ke.response.cookies.size());
  for (size_t i = 0; i < count; ++i) {
    authenticated->authentication.push_back(
        nts_authentication(tls, ke, ke.response.cookies[i]));
  }
  NtsQueryResult result;
  result.samples = static_cast<int>(count);
  result.shown = ke_facts(ke);
  result.addresses = co_await query_server(
      std::move(sntp), negotiated_server(ke),
      QuerySettings{false, result.samples}, nts_exchange_rules(authenticated));
  if (authenticated->failure) throw std::move(*authenticated->failure);
  co_return result;
}

}  // namespace velk
