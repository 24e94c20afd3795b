// SPDX-License-Identifier: Apache-2.0
#include "nts/authenticated_exchange.h"

#include <algorithm>
#include <array>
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

// What each request carries, by sample: its cookie, its Unique Identifier
// and the nonce of its authenticator; and the keys of both directions.
struct NtsRequests {
  const GnuTls* tls = nullptr;
  SivKey client_to_server{};
  SivKey server_to_client{};
  std::vector<std::vector<uint8_t>> cookies;
  std::vector<UniqueId> unique_ids;
  std::vector<std::array<uint8_t, kNonceSize>> nonces;
};

// The header, the Unique Identifier and cookie of sample `sample`, and the
// authenticator over them.
std::vector<uint8_t> nts_request(const NtsRequests& r, size_t sample) {
  const NtpPacket header = make_request(ntp_timestamp_of(now_utc()));
  std::vector<uint8_t> datagram(header.begin(), header.end());
  const std::vector<uint8_t> fields =
      request_fields(r.unique_ids[sample], r.cookies[sample]);
  datagram.insert(datagram.end(), fields.begin(), fields.end());
  // The authenticator covers the header and every field before it.
  const std::vector<uint8_t> sealed =
      siv_seal(*r.tls, r.client_to_server, r.nonces[sample], datagram, {});
  const std::vector<uint8_t> authenticator =
      authenticator_field(r.nonces[sample], sealed);
  datagram.insert(datagram.end(), authenticator.begin(), authenticator.end());
  return datagram;
}

// The fields of a reply, or why they do not parse.
std::variant<ReplyFields, SntpFailure> reply_fields(
    std::span<const uint8_t> datagram) {
  try {
    return parse_reply_fields(datagram);
  } catch (Error& e) {
    SNTPError* refused = std::get_if<SNTPError>(&e.kind);
    if (refused == nullptr) throw;
    return std::move(refused->cause);
  }
}

// RFC 8915 section 5.7: the request whose Unique Identifier the datagram
// carries, and its authenticator opened with the server's key; whatever does
// not pass is discarded. Then every plain check.
Verdict judge_nts(const NtsRequests& r, std::span<const SentRequest> sent,
                  std::span<const uint8_t> datagram, NtpTimestamp received_at) {
  std::variant<NtpReply, SntpFailure> read = read_reply(datagram);
  if (datagram.size() < kNtpPacketSize) {
    return Discarded{std::get<SntpFailure>(std::move(read))};
  }
  std::variant<ReplyFields, SntpFailure> parsed = reply_fields(datagram);
  if (SntpFailure* refused = std::get_if<SntpFailure>(&parsed)) {
    return Discarded{std::move(*refused)};
  }
  const ReplyFields& fields = std::get<ReplyFields>(parsed);
  const auto matches = [&](const UniqueId& id) {
    return std::equal(fields.unique_id.begin(), fields.unique_id.end(),
                      id.begin(), id.end());
  };
  const auto id = std::find_if(r.unique_ids.begin(),
                               r.unique_ids.begin() + sent.size(), matches);
  // A reply without an authenticator is a plain one, whatever else it has.
  if (id == r.unique_ids.begin() + sent.size()) {
    return Discarded{refusal(fields.ciphertext.empty()
                                 ? kUnauthenticatedReplyText
                                 : kInvalidUniqueIdText)};
  }
  const auto k = static_cast<size_t>(id - r.unique_ids.begin());
  if (sent[k].answered) return Discarded{};
  // The NTS negative acknowledgment cannot be authenticated: the server
  // could not use the cookie. Its identifier is what makes it ours.
  const NtpReply* header = std::get_if<NtpReply>(&read);
  if (header != nullptr && header->stratum == 0 &&
      kiss_code(header->reference_id) == "NTSN") {
    return Answer{
        k, refusal("Kiss-o'-Death packet received: NTS negative "
                   "acknowledgment: the server could not use the cookie or "
                   "the authenticator")};
  }
  if (fields.ciphertext.empty()) {
    return Discarded{refusal(kUnauthenticatedReplyText)};
  }
  const std::optional<std::vector<uint8_t>> plaintext =
      siv_open(*r.tls, r.server_to_client, fields.nonce, fields.authenticated,
               fields.ciphertext);
  if (!plaintext) return Discarded{refusal(kUnauthenticatedReplyText)};
  // The new cookies it brings: one run needs no more than it has. Fields
  // that the server's own key sealed and that do not parse end the query.
  (void)cookies_of(*plaintext);
  return Answer{k, check_sntp_reply(sent[k].datagram, datagram, received_at)};
}

// The NTS detail's facts of a key exchange.
NtsSample ke_facts(const KeOutcome& ke) {
  NtsSample result;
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

ExchangeRules nts_exchange_rules(const GnuTls& tls, const KeOutcome& ke,
                                 std::vector<std::vector<uint8_t>> cookies) {
  auto r = std::make_shared<NtsRequests>();
  r->tls = &tls;
  r->client_to_server = ke.client_to_server;
  r->server_to_client = ke.server_to_client;
  r->unique_ids.resize(cookies.size());
  r->nonces.resize(cookies.size());
  for (size_t i = 0; i < cookies.size(); ++i) {
    fill_random(tls, GNUTLS_RND_RANDOM, r->unique_ids[i]);
    fill_random(tls, GNUTLS_RND_NONCE, r->nonces[i]);
  }
  r->cookies = std::move(cookies);
  return ExchangeRules{
      [r](size_t, size_t sample) { return nts_request(*r, sample); },
      [r](size_t, std::span<const SentRequest> sent,
          std::span<const uint8_t> datagram, NtpTimestamp received_at) {
        return judge_nts(*r, sent, datagram, received_at);
      },
      kMaxAuthenticatedReply};
}

asio::awaitable<NtsQueryResult> nts_query(const GnuTls& tls,
                                          KeSettings ke_settings,
                                          SntpSettings sntp,
                                          std::string server,
                                          QuerySettings query) {
  KeOutcome ke = co_await key_exchange(tls, std::move(ke_settings),
                                       std::move(server));
  // A cookie is good for one request: no more samples than cookies.
  const size_t count = std::min(static_cast<size_t>(std::max(query.samples, 1)),
                                ke.response.cookies.size());
  std::vector<std::vector<uint8_t>> cookies(
      ke.response.cookies.begin(),
      ke.response.cookies.begin() + static_cast<std::ptrdiff_t>(count));
  NtsQueryResult result;
  result.samples = static_cast<int>(count);
  result.shown = ke_facts(ke);
  query.samples = result.samples;
  result.addresses = co_await query_server(
      std::move(sntp), negotiated_server(ke), query,
      nts_exchange_rules(tls, ke, std::move(cookies)));
  co_return result;
}

}  // namespace velk
