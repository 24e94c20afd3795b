// SPDX-License-Identifier: Apache-2.0
#include "chrony/client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "error/error.h"
#include "posix/unique_fd.h"

namespace velk::chrony {
namespace {

using std::chrono::steady_clock;

// Asks chronyd for its tracking report and its sources over UDP and gathers them into one Report.
// `ask` tries the endpoints in turn; for each, `ask_one` parses the address, connects a socket and
// hands it to a Conversation, which sends a request, resends it on silence and returns the checked
// reply's data. `take` then decodes that data or passes the failure on. The exchanges run one at a
// time, tracking, source count, then data and name per source, and share one deadline.
struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
};

std::optional<Endpoint> parse_endpoint(std::string_view text) {
  std::string host(text);
  uint16_t port = kDefaultPort;
  // At most five digits keep `v` at 99999 or below, so the sum cannot overflow before the range
  // check. `port` is written on success alone, and port 0 is refused.
  auto parse_port = [&](std::string_view p) {
    if (p.empty() || p.size() > 5) return false;
    unsigned v = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v == 0 || v > 65535) return false;
    port = static_cast<uint16_t>(v);
    return true;
  };
  // In "[::1]:323" `close` is 4, so the host is the three characters from index 1 and the rest is
  // ":323". A bare "[::1]" keeps the default port; "[::1]323" and "[::1]:" are refused.
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !parse_port(rest.substr(1)))) {
      return std::nullopt;
    }
  } else if (size_t colon = text.find(':'); colon != std::string_view::npos &&
                                            text.find(':', colon + 1) ==
                                                std::string_view::npos) {
    // Exactly one colon means HOST:PORT. An IPv6 address has at least two, so an unbracketed "::1"
    // skips this branch and stays whole in `host`.
    host = std::string(text.substr(0, colon));
    if (!parse_port(text.substr(colon + 1))) return std::nullopt;
  }
  Endpoint e;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&e.address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&e.address);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    e.length = sizeof *v4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    e.length = sizeof *v6;
  } else {
    return std::nullopt;
  }
  return e;
}

// One endpoint's conversation: a connected socket, so that only the daemon's
// datagrams arrive and a closed port shows as ECONNREFUSED.
class Conversation {
 public:
  Conversation(UniqueFd fd, steady_clock::time_point deadline)
      : fd_(std::move(fd)), deadline_(deadline) {
    // The sequence numbers start anywhere, as chronyc's do; the clock is
    // random enough for that and needs no import of getrandom.
    sequence_ = static_cast<uint32_t>(
        steady_clock::now().time_since_epoch().count() * 2654435761u);
  }

  // The reply's data to `command`, or why there is none.
  std::variant<std::vector<uint8_t>, Failure> exchange(
      Command command, std::span<const uint8_t> data) {
    // An exchange takes a new number and its resends keep it, so a late answer to an earlier
    // attempt still counts, while one to the previous command does not.
    const uint32_t sequence = ++sequence_;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstReplyWait);
    for (uint16_t attempt = 0;; ++attempt) {
      std::vector<uint8_t> packet = request(command, sequence, attempt, data);
      if (send(fd_.get(), packet.data(), packet.size(), 0) < 0) {
        return Failure{io_error_text(last_os_error())};
      }
      // With 3000 ms to go, the first wait ends at 1000 ms and the second, of 2000 ms, at the
      // deadline.
      const auto attempt_end = std::min(deadline_, steady_clock::now() + wait);
      for (;;) {
        // Rounded up, since poll takes whole milliseconds: 0.4 ms left, rounded down, would be 0
        // and end the wait early. Recomputed on each pass, so interruptions and stray datagrams do
        // not extend the wait.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(
            attempt_end - steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_.get(), POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Failure{io_error_text(last_os_error())};
        if (r == 0) break;
        uint8_t buffer[1024];
        ssize_t n = recv(fd_.get(), buffer, sizeof buffer, 0);
        if (n < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          return Failure{io_error_text(last_os_error())};
        }
        // NotOurs matches neither branch below, so the loop waits on for the time left without
        // resending.
        auto checked = check_reply(
            std::span<const uint8_t>(buffer, static_cast<size_t>(n)), command,
            sequence);
        if (auto* refused = std::get_if<Refused>(&checked)) {
          return Failure{refused->text, refused->status};
        }
        if (auto* ok = std::get_if<ReplyData>(&checked)) {
          // Copied, because ReplyData is a view into `buffer`, which ends with this pass.
          return std::vector<uint8_t>(ok->begin(), ok->end());
        }
      }
      if (steady_clock::now() >= deadline_) {
        return Failure{fmt::format("no reply within {} ms",
                                   kConversationLimit.count())};
      }
      wait *= 2;
    }
  }

 private:
  UniqueFd fd_;
  steady_clock::time_point deadline_;
  uint32_t sequence_ = 0;
};

// Joins an exchange to a decoder: `out` has the type `decode` returns and is left untouched on
// failure; nullopt means success. The span given to `decode` views `reply`, so a decoder must
// return values, not views.
template <typename T>
std::optional<Failure> take(std::variant<std::vector<uint8_t>, Failure> reply,
                            T decode, decltype(decode(ReplyData{}))& out) {
  if (auto* failure = std::get_if<Failure>(&reply)) return *failure;
  out = decode(ReplyData(std::get<std::vector<uint8_t>>(reply)));
  return std::nullopt;
}

std::variant<Report, Failure> ask_one(const std::string& text,
                                      steady_clock::time_point deadline) {
  std::optional<Endpoint> endpoint = parse_endpoint(text);
  if (!endpoint) return Failure{"not a numeric address and port"};
  UniqueFd fd(socket(endpoint->address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0 ||
      connect(fd.get(), reinterpret_cast<const sockaddr*>(&endpoint->address),
              endpoint->length) < 0) {
    return Failure{io_error_text(last_os_error())};
  }
  Conversation c(std::move(fd), deadline);
  Report report;
  if (auto f = take(c.exchange(Command::Tracking, {}), decode_tracking,
                    report.tracking)) {
    return *f;
  }
  uint32_t count = 0;
  if (auto f = take(c.exchange(Command::NSources, {}), decode_source_count,
                    count)) {
    return *f;
  }
  // chronyd keeps far fewer; a larger count is no reason to ask forever.
  if (count > 256) return Failure{fmt::format("{} sources reported", count)};
  for (uint32_t i = 0; i < count; ++i) {
    Source source;
    // The temporary vector with the index lives until the end of this full expression, so the span
    // that `exchange` holds stays valid across its resends.
    if (auto f = take(c.exchange(Command::SourceData,
                                 source_index_data(static_cast<int32_t>(i))),
                      decode_source_data, source.data)) {
      return *f;
    }
    const Address& a = source.data.address;
    if (a.family == kFamilyInet4 || a.family == kFamilyInet6) {
      auto f = take(c.exchange(Command::SourceName, address_data(a)),
                    decode_source_name, source.name);
      // A chronyd older than 4.0 has no names: the address stands for one,
      // as in chronyc.
      if (f && f->status == kStatusInvalid) {
        source.name = address_text(a);
      } else if (f) {
        return *f;
      }
    } else {
      // Without an IP address the first four bytes are read as the ID, high byte first: 50 50 53
      // 00 hex becomes 0x50505300, shown as "PPS".
      uint32_t ref_id = static_cast<uint32_t>(a.bytes[0]) << 24 |
                        static_cast<uint32_t>(a.bytes[1]) << 16 |
                        static_cast<uint32_t>(a.bytes[2]) << 8 | a.bytes[3];
      source.name = ref_id_text(ref_id);
    }
    // `a` refers into `source`, so it must not be used past this move.
    report.sources.push_back(std::move(source));
  }
  return report;
}

}  // namespace

std::vector<std::string> endpoints(std::string_view option) {
  if (!parse_endpoint(option)) return {};
  return {std::string(option)};
}

// The deadline is a point in time, so what one endpoint uses up is gone for the next. An empty
// list gives a Failure with empty text.
std::variant<Report, Failure> ask(const std::vector<std::string>& endpoints,
                                  steady_clock::time_point deadline) {
  std::string failures;
  for (const std::string& endpoint : endpoints) {
    auto result = ask_one(endpoint, deadline);
    if (std::holds_alternative<Report>(result)) return result;
    if (!failures.empty()) failures += "; ";
    failures += fmt::format("chronyd at {}: {}", endpoint,
                            std::get<Failure>(result).text);
  }
  return Failure{failures};
}

}  // namespace velk::chrony
