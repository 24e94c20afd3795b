#include "sntp/server_address.h"

#include <string>

#include <gtest/gtest.h>

#include "error/error.h"

namespace velk {
namespace {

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
  for (const Completion& c : cases) {
    EXPECT_EQ(complete_server_address(c.text), c.completed) << c.text;
  }
}

TEST(ServerAddress, CompletionWithAnotherDefaultPort) {
  EXPECT_EQ(complete_server_address("192.0.2.1", 10123), "192.0.2.1:10123");
  EXPECT_EQ(complete_server_address("2001:db8::1", 1), "[2001:db8::1]:1");
  EXPECT_EQ(complete_server_address("host:5", 1), "host:5");
}

struct Split {
  std::string address;
  std::string host;
  uint16_t port;
};

TEST(ServerAddress, Split) {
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
  for (const Split& c : cases) {
    const HostPort hp = split_host_port(c.address);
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
  return "";
}

TEST(ServerAddress, SplitRefuses) {
  const std::string bad_port = "error on SNTP request: Input/output error: invalid port value";
  const std::string bad_address =
      "error on SNTP request: Input/output error: invalid socket address";
  const std::pair<std::string, std::string> cases[] = {
      {"host:65536", bad_port}, {"host:", bad_port},     {"host:-1", bad_port},
      {"host:+1", bad_port},    {"host: 1", bad_port},   {"host:1 ", bad_port},
      {"host:ntp", bad_port},   {"a:b:c", bad_port},     {"[::1]:x", bad_port},
      {"host", bad_address},    {"[::1]", bad_address},
  };
  for (const auto& [address, error] : cases) {
    EXPECT_EQ(split_error(address), error) << address;
  }
}

// The server text as the client takes it: completed, then split for the
// resolver. An IPv6 address is told from a host and port by whether the whole
// text is an address.
struct Taken {
  std::string text;
  std::string host;
  uint16_t port;
};

TEST(ServerAddress, ServerTextToHostAndPort) {
  const Taken cases[] = {
      {"2001:db8::1", "2001:db8::1", 123},
      {"[2001:db8::1]", "2001:db8::1", 123},
      {"[2001:db8::1]:10123", "2001:db8::1", 10123},
      {"::1", "::1", 123},
      {"[::1]", "::1", 123},
      {"[::1]:10123", "::1", 10123},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1", 123},
      {"[fe80::1%lo]:10123", "fe80::1%lo", 10123},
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
  for (const Taken& c : cases) {
    const HostPort hp = split_host_port(complete_server_address(c.text));
    EXPECT_EQ(hp.host, c.host) << c.text;
    EXPECT_EQ(hp.port, c.port) << c.text;
  }
}

TEST(ServerAddress, ServerTextRefused) {
  const std::string bad_port = "error on SNTP request: Input/output error: invalid port value";
  const std::string bad_address =
      "error on SNTP request: Input/output error: invalid socket address";
  const std::pair<std::string, std::string> cases[] = {
      {"[2001:db8::1", bad_address}, {"[::1]x", bad_address},
      {"[::1]:", bad_port},          {"[::1]:65536", bad_port},
      {"fe80::1%lo", bad_port},      {"2001:db8::1:ntp", bad_port},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(split_error(complete_server_address(text)), error) << text;
  }
}

}  // namespace
}  // namespace velk
