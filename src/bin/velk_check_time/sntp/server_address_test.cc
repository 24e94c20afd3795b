// SPDX-License-Identifier: Apache-2.0
#include "sntp/server_address.h"

#include <optional>
#include <span>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "error/error.h"

namespace velk {
namespace {

// Pins down how a server text becomes a host and a port, with tables of inputs and expected
// results. Completion and zone splitting are tested alone, then the split on texts as they stand,
// and last the two steps chained as the client runs them. The chained tests share their loops with
// the plain ones: expect_splits and expect_refusals take a function that prepares each text,
// either as_is or completed.
struct Completion {
  std::string text;
  std::string completed;
};

TEST(ServerAddress, Completion) {
  const Completion cases[] = {
      {"192.0.2.1", "192.0.2.1:123"},
      {"127.0.0.1", "127.0.0.1:123"},
      {"2001:db8::1", "[2001:db8::1]:123"},
      {"[2001:db8::1]", "[2001:db8::1]:123"},
      {"::1", "[::1]:123"},
      {"::", "[::]:123"},
      {"::ffff:192.0.2.1", "[::ffff:192.0.2.1]:123"},
      {"fe80::1%lo", "[fe80::1%lo]:123"},
      {"fe80::1%2", "[fe80::1%2]:123"},
      {"fe80::1%velk-none0", "[fe80::1%velk-none0]:123"},
      {"[fe80::1%lo]", "[fe80::1%lo]:123"},
      // No zone, or one with a colon: a host and a port, as ever.
      {"fe80::1%", "fe80::1%"},
      {"fe80::1%lo:10123", "fe80::1%lo:10123"},
      {"192.0.2.1%lo", "192.0.2.1%lo:123"},
      {"ntp.example.org", "ntp.example.org:123"},
      {"localhost", "localhost:123"},
      {"ntp.example.org:10123", "ntp.example.org:10123"},
      {"192.0.2.1:10123", "192.0.2.1:10123"},
      {"[2001:db8::1]:10123", "[2001:db8::1]:10123"},
      {"[ntp.example.org]", "[ntp.example.org]:123"},
      {"[2001:db8::1", "[2001:db8::1"},
      {"a:b:c", "a:b:c"},
      {"", ":123"},
  };
  // The default port is left out here, so these cases also check that it is 123.
  for (const Completion& c : cases) {
    EXPECT_EQ(complete_server_address(c.text), c.completed) << c.text;
  }
}

struct Zoned {
  std::string text;
  std::optional<std::pair<std::string, std::string>> parts;
};

TEST(ServerAddress, SplitZone) {
  const Zoned cases[] = {
      {"fe80::1%lo", {{"fe80::1", "lo"}}},
      {"fe80::1%2", {{"fe80::1", "2"}}},
      {"2001:db8::1%eth0.100", {{"2001:db8::1", "eth0.100"}}},
      {"::1%%", {{"::1", "%"}}},
      {"fe80::1", std::nullopt},
      {"fe80::1%", std::nullopt},
      {"fe80::1%lo:123", std::nullopt},
      {"[fe80::1%lo]", std::nullopt},
      {"fe80::g%lo", std::nullopt},
      {"192.0.2.1%lo", std::nullopt},
      {"%lo", std::nullopt},
      {"host%lo", std::nullopt},
  };
  for (const Zoned& c : cases) {
    // The views in the result point into c.text, which lives as long as the table; a temporary
    // string here would leave them dangling.
    const std::optional<ZonedAddress> zoned = split_zone(c.text);
    // Must stop the test on a mismatch, because c.parts is dereferenced below on the strength of
    // zoned alone.
    ASSERT_EQ(zoned.has_value(), c.parts.has_value()) << c.text;
    if (!zoned) continue;
    EXPECT_EQ(std::pair(std::string(zoned->address), std::string(zoned->zone)),
              *c.parts)
        << c.text;
  }
}

// The default fills in only a missing port: "host:5" keeps its 5 although the default is 1.
TEST(ServerAddress, CompletionWithAnotherDefaultPort) {
  EXPECT_EQ(complete_server_address("192.0.2.1", 10123), "192.0.2.1:10123");
  EXPECT_EQ(complete_server_address("2001:db8::1", 1), "[2001:db8::1]:1");
  EXPECT_EQ(complete_server_address("fe80::1%lo", 1), "[fe80::1%lo]:1");
  EXPECT_EQ(complete_server_address("host:5", 1), "host:5");
}

struct Split {
  std::string address;
  std::string host;
  uint16_t port;
};

using Refusal = std::pair<std::string, std::string>;  // text, message

// What the texts become before the split: as they are, or completed as the
// client completes a server text.
std::string as_is(const std::string& text) { return text; }
std::string completed(const std::string& text) {
  return complete_server_address(text);
}

void expect_splits(std::span<const Split> cases,
                   std::string (*prepare)(const std::string&)) {
  for (const Split& c : cases) {
    // The prepared text is a temporary that ends with this statement; hp stays valid because
    // HostPort owns its host string.
    const HostPort hp = split_host_port(prepare(c.address));
    EXPECT_EQ(hp.host, c.host) << c.address;
    EXPECT_EQ(hp.port, c.port) << c.address;
  }
}

std::string split_error(const std::string& address) {
  try {
    split_host_port(address);
  } catch (const Error& e) {
    return message(e);
  }
  // Reached when nothing was thrown. It equals neither expected message, so an accepted text fails
  // its refusal case.
  return "";
}

void expect_refusals(std::span<const Refusal> cases,
                     std::string (*prepare)(const std::string&)) {
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(split_error(prepare(text)), error) << text;
  }
}

// The full text from message(), so a refusal with another error kind fails as well as one with
// other wording.
const std::string kBadPort =
    "error on SNTP request: Input/output error: invalid port value";
const std::string kBadAddress =
    "error on SNTP request: Input/output error: invalid socket address";

TEST(ServerAddress, Split) {
  // Both ends of the port range, leading zeros and an empty host are accepted: "host:00123" gives
  // 123, and ":123" gives the host "".
  const Split cases[] = {
      {"192.0.2.1:123", "192.0.2.1", 123},
      {"[2001:db8::1]:123", "2001:db8::1", 123},
      {"ntp.example.org:10123", "ntp.example.org", 10123},
      {"host:0", "host", 0},
      {"host:65535", "host", 65535},
      {"host:00123", "host", 123},
      {":123", "", 123},
      {"[]:123", "", 123},
  };
  expect_splits(cases, as_is);
}

TEST(ServerAddress, SplitRefuses) {
  // The message depends on how far the split gets. "a:b:c" divides at its last colon and fails on
  // the port "c", while "[::1]" has no "]:" to divide at and fails as an address.
  const Refusal cases[] = {
      {"host:65536", kBadPort}, {"host:", kBadPort},    {"host:-1", kBadPort},
      {"host:+1", kBadPort},    {"host: 1", kBadPort},  {"host:1 ", kBadPort},
      {"host:ntp", kBadPort},   {"a:b:c", kBadPort},    {"[::1]:x", kBadPort},
      {"host", kBadAddress},    {"[::1]", kBadAddress},
  };
  expect_refusals(cases, as_is);
}

// The server text as the client takes it: completed, then split for the
// resolver. An IPv6 address is told from a host and port by whether the whole
// text is an address.
TEST(ServerAddress, ServerTextToHostAndPort) {
  const Split cases[] = {
      {"2001:db8::1", "2001:db8::1", 123},
      {"[2001:db8::1]", "2001:db8::1", 123},
      {"[2001:db8::1]:10123", "2001:db8::1", 10123},
      {"::1", "::1", 123},
      {"[::1]", "::1", 123},
      {"[::1]:10123", "::1", 10123},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1", 123},
      {"[fe80::1%lo]:10123", "fe80::1%lo", 10123},
      // With a zone too, bare or in brackets, on the default port.
      {"fe80::1%lo", "fe80::1%lo", 123},
      {"fe80::1%2", "fe80::1%2", 123},
      {"[fe80::1%lo]", "fe80::1%lo", 123},
      // A zone holds no colon: a host and its port.
      {"fe80::1%lo:10123", "fe80::1%lo", 10123},
      // Still an address: its last group is the port-like 123.
      {"2001:db8::1:123", "2001:db8::1:123", 123},
      // No address (10123 is no group), so a host and its port.
      {"2001:db8::1:10123", "2001:db8::1", 10123},
      {"192.0.2.1", "192.0.2.1", 123},
      {"192.0.2.1:10123", "192.0.2.1", 10123},
      {"ntp.example.org", "ntp.example.org", 123},
      {"ntp.example.org:10123", "ntp.example.org", 10123},
      {"[ntp.example.org]", "ntp.example.org", 123},
  };
  expect_splits(cases, completed);
}

TEST(ServerAddress, ServerTextRefused) {
  // Completion leaves these as they are, for each has a colon and none is an address or ends in a
  // bracket. "fe80::1%" then divides at its last colon into "fe80:" and "1%", and the '%' spoils
  // the port.
  const Refusal cases[] = {
      {"[2001:db8::1", kBadAddress}, {"[::1]x", kBadAddress},
      {"[::1]:", kBadPort},          {"[::1]:65536", kBadPort},
      {"fe80::1%", kBadPort},        {"2001:db8::1:ntp", kBadPort},
  };
  expect_refusals(cases, completed);
}

}  // namespace
}  // namespace velk
