// SPDX-License-Identifier: Apache-2.0
#include "nts/key_exchange.h"

#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "error/error.h"
#include "nts/ca_file.h"
#include "sntp/client.h"
#include "sntp/lookup.h"
#include "sntp/server_address.h"

namespace velk {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Runs one NTS key exchange over TLS as a coroutine: connects, makes the handshake, sends the
// request, collects the response and derives two keys from the session. key_exchange puts the work
// on a strand, exchange does the steps in order, and drive turns GnuTLS's non-blocking calls into
// waits on the socket. One timer, started at the beginning, is shared by the lookup, the connect
// and the socket waits, so the timeout spans them together. Failures leave as exceptions, and
// owning pointers release the GnuTLS handles on the way out.
constexpr std::string_view kAlpn = "ntske/1";
constexpr std::string_view kExporterLabel = "EXPORTER-network-time-security";
// TLS 1.3 alone, as RFC 8915 requires.
constexpr const char* kPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3";
// A response is a few cookies; one this long is not a key exchange.
constexpr size_t kMaxResponse = 65536;

[[noreturn]] void timed_out() {
  fail(NtsKeFailure{"Timeout while waiting for server reply"});
}

// The deleters carry the table because the library's functions are reached only through it; the
// GnuTls object has to outlive each handle.
struct FreeCredentials {
  const GnuTls* tls;
  void operator()(gnutls_certificate_credentials_t c) const {
    tls->certificate_free_credentials(c);
  }
};
struct DeinitSession {
  const GnuTls* tls;
  void operator()(gnutls_session_t s) const { tls->deinit(s); }
};
struct DeinitCertificate {
  const GnuTls* tls;
  void operator()(gnutls_x509_crt_t c) const { tls->x509_crt_deinit(c); }
};
// GnuTLS's handle types are pointers already, while unique_ptr adds the pointer itself, so it is
// taken off here.
template <typename Handle, typename Deleter>
using Owned = std::unique_ptr<std::remove_pointer_t<Handle>, Deleter>;

std::string library_text(const GnuTls& tls, int ret) {
  return tls.strerror(ret);
}

// Waits until the socket can be read or written, as GnuTLS asks, or fails at
// the deadline.
asio::awaitable<void> wait_ready(tcp::socket& socket,
                                 asio::steady_timer& deadline,
                                 tcp::socket::wait_type type) {
  // operator|| waits for the first operation that succeeds. Without redirect_error a failed socket
  // wait would throw, and the || would go on waiting for the timer.
  asio::error_code ec;
  asio::error_code timer_ec;
  const std::variant<std::monostate, std::monostate> outcome = co_await (
      socket.async_wait(type, asio::redirect_error(asio::use_awaitable, ec)) ||
      deadline.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)));
  // Index 1 is the timer, the second operand. It is looked at before ec, which may then only hold
  // the cancellation of the socket wait.
  if (outcome.index() == 1) timed_out();
  if (ec) fail(NtsKeFailure{ec.message()});
}

// Repeats a GnuTLS call on the non-blocking socket until it has done more
// than ask to wait; its result.
template <typename Call>
asio::awaitable<int> drive(const GnuTls& tls, gnutls_session_t session,
                           tcp::socket& socket, asio::steady_timer& deadline,
                           Call call) {
  // After a call that has to wait, GnuTLS expects the same call with the same arguments, so call
  // must not change what it passes between rounds.
  for (;;) {
    const int ret = call();
    if (ret != GNUTLS_E_AGAIN && ret != GNUTLS_E_INTERRUPTED) co_return ret;
    // GnuTLS tells which way it was stopped: 0 while reading, 1 while writing. A handshake does
    // both, so this is asked anew each round.
    co_await wait_ready(socket, deadline,
                        tls.record_get_direction(session) == 0
                            ? tcp::socket::wait_read
                            : tcp::socket::wait_write);
  }
}

asio::awaitable<tcp::socket> connect(const HostPort& target,
                                     asio::steady_timer& deadline) {
  const auto executor = co_await asio::this_coro::executor;
  asio::error_code ec;
  asio::error_code timer_ec;
  std::vector<tcp::endpoint> endpoints;
  if (const std::optional<asio::ip::address> address =
          numeric_address(target.host)) {
    endpoints.emplace_back(*address, target.port);
  } else {
    // An empty name would make getaddrinfo fall back to the loopback address.
    if (target.host.empty()) {
      fail(NtsKeFailure{
          asio::error_code(asio::error::host_not_found).message()});
    }
    // On a thread of its own, given up at the deadline: a resolver that
    // never answers cannot hold the run.
    const LookupOutcome found =
        co_await look_up(target.host, target.port, LookupFor::Tcp,
                         deadline.expiry());
    if (found.timed_out) timed_out();
    if (found.error) fail(NtsKeFailure{found.error.message()});
    for (const asio::ip::address& address : found.addresses) {
      endpoints.emplace_back(address, target.port);
    }
  }
  // Checked before the connect, so an empty list gets a text of its own.
  if (endpoints.empty()) fail(NtsKeFailure{"could not resolve to any address"});
  tcp::socket socket(executor);
  // Tries the endpoints in turn until one accepts; a single deadline covers all the tries.
  const auto connected = co_await (
      asio::async_connect(socket, endpoints,
                          asio::redirect_error(asio::use_awaitable, ec)) ||
      deadline.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)));
  if (connected.index() == 1) timed_out();
  if (ec) fail(NtsKeFailure{ec.message()});
  // GnuTLS will use the descriptor directly. In blocking mode its calls would hold the thread
  // instead of returning GNUTLS_E_AGAIN, and drive could not enforce the deadline.
  socket.non_blocking(true);
  co_return socket;
}

// Why the certificate was refused, in GnuTLS's words.
std::string verification_failure(const GnuTls& tls, gnutls_session_t session) {
  const unsigned status = tls.session_get_verify_cert_status(session);
  gnutls_datum_t text{};
  if (tls.certificate_verification_status_print(status, GNUTLS_CRT_X509,
                                                &text, 0) < 0) {
    return "certificate verification failed";
  }
  // GnuTLS allocated the text, so its own free has to release it, even if building the string
  // throws.
  const std::unique_ptr<unsigned char, GnuTlsFree> owned(text.data,
                                                         GnuTlsFree{&tls});
  std::string words(reinterpret_cast<const char*>(text.data), text.size);
  while (!words.empty() && words.back() == ' ') words.pop_back();
  return "certificate verification failed: " + words;
}

int64_t certificate_expiry(const GnuTls& tls, gnutls_session_t session) {
  unsigned count = 0;
  // The list belongs to the session and is not freed here. Its first entry is the server's own
  // certificate; the issuers follow.
  const gnutls_datum_t* peers = tls.certificate_get_peers(session, &count);
  if (peers == nullptr || count == 0)
    fail(NtsKeFailure{"the server sent no certificate"});
  gnutls_x509_crt_t raw = nullptr;
  if (const int ret = tls.x509_crt_init(&raw); ret < 0) {
    fail(NtsKeFailure{library_text(tls, ret)});
  }
  // Owned before the import, so a certificate that cannot be read is still released.
  const Owned<gnutls_x509_crt_t, DeinitCertificate> certificate(
      raw, DeinitCertificate{&tls});
  if (const int ret =
          tls.x509_crt_import(certificate.get(), &peers[0], GNUTLS_X509_FMT_DER);
      ret < 0) {
    fail(NtsKeFailure{library_text(tls, ret)});
  }
  return tls.x509_crt_get_expiration_time(certificate.get());
}

// One of the two keys: the exporter's context names NTPv4, the AEAD and the
// direction.
SivKey exported_key(const GnuTls& tls, gnutls_session_t session,
                    uint8_t direction) {
  // Two bytes of protocol, two of algorithm, both big-endian, and one of direction: 00 00 00 0f 00
  // for client to server, with 01 at the end for the other way.
  const char context[] = {0, 0, 0, static_cast<char>(kAeadAesSivCmac256),
                          static_cast<char>(direction)};
  SivKey key{};
  const int ret = tls.prf_rfc5705(
      session, kExporterLabel.size(), kExporterLabel.data(), sizeof context,
      context, key.size(), reinterpret_cast<char*>(key.data()));
  if (ret < 0) fail(NtsKeFailure{"TLS exporter: " + library_text(tls, ret)});
  return key;
}

// settings and server are copies kept in the coroutine's frame; tls is a reference and must live
// until the exchange has ended.
asio::awaitable<KeOutcome> exchange(const GnuTls& tls, KeSettings settings,
                                    std::string server) {
  const auto executor = co_await asio::this_coro::executor;
  // Runs from here, so the time spent on the CA file also counts against the connect and the
  // handshake.
  asio::steady_timer deadline(executor, settings.timeout);
  std::variant<HostPort, std::string> split =
      host_port_of(complete_server_address(server, kNtsKePort));
  if (std::string* failed = std::get_if<std::string>(&split)) {
    fail(NtsKeFailure{std::move(*failed)});
  }
  const HostPort target = std::get<HostPort>(std::move(split));
  // Its zone is the key exchange's too, not the NTP request's.
  if (const std::optional<ZonedAddress> zoned = split_zone(target.host);
      zoned && interface_index(zoned->zone) == 0) {
    fail(NtsKeFailure{unknown_zone_text(zoned->zone, target.host)});
  }

  gnutls_certificate_credentials_t raw_credentials = nullptr;
  if (const int ret = tls.certificate_allocate_credentials(&raw_credentials);
      ret < 0) {
    fail(NtsKeFailure{library_text(tls, ret)});
  }
  // Declared before the session and so destroyed after it, since the session refers to the
  // credentials until it is released.
  const Owned<gnutls_certificate_credentials_t, FreeCredentials> credentials(
      raw_credentials, FreeCredentials{&tls});
  // Takes the number of certificates added, or a negative GnuTLS error.
  int trusted = 0;
  if (settings.ca_file.empty()) {
    trusted = tls.certificate_set_x509_system_trust(credentials.get());
  } else {
    const std::string pem = read_ca_file(settings.ca_file, deadline.expiry());
    const gnutls_datum_t datum{
        reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
        static_cast<unsigned>(pem.size())};
    trusted = tls.certificate_set_x509_trust_mem(credentials.get(), &datum,
                                                 GNUTLS_X509_FMT_PEM);
  }
  if (trusted < 0) {
    fail(NtsKeFailure{(settings.ca_file.empty()
                           ? std::string("the system's trust store")
                           : settings.ca_file) +
                      ": " + library_text(tls, trusted)});
  }
  // With no authority to trust, every certificate would be refused later.
  if (trusted == 0 && !settings.ca_file.empty()) {
    fail(NtsKeFailure{settings.ca_file + ": no certificate in the file"});
  }

  tcp::socket socket = co_await connect(target, deadline);

  // Its sends pass MSG_NOSIGNAL: a server that resets the connection fails
  // the exchange rather than raise SIGPIPE.
  gnutls_session_t raw_session = nullptr;
  if (const int ret = tls.init(&raw_session, GNUTLS_CLIENT | GNUTLS_NO_SIGNAL);
      ret < 0) {
    fail(NtsKeFailure{library_text(tls, ret)});
  }
  // Destroyed before the socket and the credentials, both of which it uses.
  const Owned<gnutls_session_t, DeinitSession> owned_session(
      raw_session, DeinitSession{&tls});
  gnutls_session_t session = owned_session.get();
  // Each later step runs only while ret is not negative, so the check after them reports the first
  // failure.
  int ret = tls.priority_set_direct(session, kPriority, nullptr);
  if (ret >= 0) {
    ret = tls.credentials_set(session, GNUTLS_CRD_CERTIFICATE,
                              credentials.get());
  }
  // No server name for an address (RFC 6066); the certificate is still
  // matched against it.
  if (ret >= 0 && !numeric_address(target.host)) {
    ret = tls.server_name_set(session, GNUTLS_NAME_DNS, target.host.data(),
                              target.host.size());
  }
  gnutls_datum_t alpn{
      reinterpret_cast<unsigned char*>(const_cast<char*>(kAlpn.data())),
      static_cast<unsigned>(kAlpn.size())};
  if (ret >= 0) {
    ret = tls.alpn_set_protocols(session, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  }
  if (ret < 0) fail(NtsKeFailure{library_text(tls, ret)});
  // Has the handshake check the chain and the host name. The session keeps the pointer to the
  // name, so target must stay unchanged for as long as the session lives.
  tls.session_set_verify_cert(session, target.host.c_str(), 0);
  // Both directions use the one descriptor; the socket keeps ownership and closes it.
  tls.transport_set_int2(session, socket.native_handle(),
                         socket.native_handle());

  ret = co_await drive(tls, session, socket, deadline,
                       [&] { return tls.handshake(session); });
  // Handled before the general failure, because the session's verification status can say why the
  // certificate was refused.
  if (ret == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
    fail(NtsKeFailure{verification_failure(tls, session)});
  }
  if (ret < 0)
    fail(NtsKeFailure{"TLS handshake failed: " + library_text(tls, ret)});
  gnutls_datum_t selected{};
  // A handshake can also succeed with a server that ignores ALPN, so the choice is checked here.
  // It is compared by length, as the datum has no terminator.
  if (tls.alpn_get_selected_protocol(session, &selected) < 0 ||
      std::string_view(reinterpret_cast<const char*>(selected.data),
                       selected.size) != kAlpn) {
    fail(NtsKeFailure{"the server did not agree to ALPN protocol ntske/1"});
  }
  KeOutcome outcome;
  outcome.host = target.host;
  outcome.port = target.port;
  outcome.certificate_expiry = certificate_expiry(tls, session);

  const std::vector<uint8_t> request = ke_request();
  // A send may take only part of the request. sent grows after drive returns, so a repeated call
  // passes the same range.
  for (size_t sent = 0; sent < request.size();) {
    ret = co_await drive(tls, session, socket, deadline, [&] {
      return static_cast<int>(tls.record_send(session, request.data() + sent,
                                              request.size() - sent));
    });
    if (ret < 0)
      fail(NtsKeFailure{"TLS send failed: " + library_text(tls, ret)});
    sent += static_cast<size_t>(ret);
  }

  // The server ends its response with End of Message and may close the
  // connection then, with or without telling TLS.
  std::vector<uint8_t> received;
  uint8_t chunk[4096];
  // The size is tested before each read, so up to 65535 + 4096 bytes can gather. Reaching the
  // limit raises no error here; the parser then judges what came.
  while (!ke_response_length(received) && received.size() < kMaxResponse) {
    ret = co_await drive(tls, session, socket, deadline, [&] {
      return static_cast<int>(tls.record_recv(session, chunk, sizeof chunk));
    });
    // 0 is an orderly close, the other a connection closed without TLS's notice. Both merely end
    // the reading; parse_ke_response decides whether the response was complete.
    if (ret == 0 || ret == GNUTLS_E_PREMATURE_TERMINATION) break;
    if (ret < 0)
      fail(NtsKeFailure{"TLS receive failed: " + library_text(tls, ret)});
    received.insert(received.end(), chunk, chunk + ret);
  }
  // Comes before the key export, so a refused response yields no keys.
  outcome.response = parse_ke_response(received);
  // Both ends derive these from the TLS session, so the keys themselves are never sent.
  outcome.client_to_server = exported_key(tls, session, 0);
  outcome.server_to_client = exported_key(tls, session, 1);
  co_return outcome;
}

}  // namespace

asio::awaitable<KeOutcome> key_exchange(const GnuTls& tls, KeSettings settings,
                                        std::string server) {
  // The socket waits and the deadline race each other; on a runtime with
  // several threads a strand keeps their handlers apart.
  const auto executor = co_await asio::this_coro::executor;
  // The caller waits here until exchange is done; an exception thrown in it is rethrown at this
  // co_await.
  co_return co_await asio::co_spawn(
      asio::make_strand(executor),
      exchange(tls, std::move(settings), std::move(server)),
      asio::use_awaitable);
}

}  // namespace velk
