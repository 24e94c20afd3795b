// SPDX-License-Identifier: Apache-2.0
#include "sntp/address_text.h"

#include <net/if.h>

#include <string>

namespace velk {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string v4_text(const asio::ip::address_v4::bytes_type& b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
         std::to_string(b[2]) + "." + std::to_string(b[3]);
}

// As inet_ntop writes it (RFC 5952): lower-case hex groups without leading
// zeros, the longest run of two or more zero groups (the first of equal ones)
// as "::", an IPv4-mapped or -compatible address with its IPv4 part dotted;
// then the zone, as the name of its interface where there is one.
std::string v6_text(const asio::ip::address_v6& address) {
  const asio::ip::address_v6::bytes_type b = address.to_bytes();
  int groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = b[2 * i] << 8 | b[2 * i + 1];
  int run_at = -1, run_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > run_length) run_at = i, run_length = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string text;
  // An IPv4-mapped or IPv4-compatible address ends in its IPv4 part.
  const bool dotted = run_at == 0 && (run_length == 6 ||
                                      (run_length == 5 && groups[5] == 0xffff));
  if (dotted) {
    text = run_length == 6 ? "::" : "::ffff:";
    text += v4_text({b[12], b[13], b[14], b[15]});
  }
  for (int i = 0; i < 8 && !dotted; ++i) {
    if (i == run_at) {
      text += "::";
      i += run_length - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    bool digits = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = groups[i] >> shift & 0xf;
      if (digit == 0 && !digits && shift != 0) continue;
      digits = true;
      text += kHexDigits[digit];
    }
  }
  if (address.scope_id() != 0) {
    char name[IF_NAMESIZE];
    text += '%';
    text += ::if_indextoname(address.scope_id(), name) != nullptr
                ? std::string(name)
                : std::to_string(address.scope_id());
  }
  return text;
}

}  // namespace

// Written here rather than by the address's to_string, whose inet_ntop,
// sprintf and strcat would be symbols more for the loader to bind in every
// run of the program, this one's or not.
std::string endpoint_text(const asio::ip::udp::endpoint& endpoint) {
  const std::string port = std::to_string(endpoint.port());
  if (endpoint.address().is_v6()) {
    return "[" + v6_text(endpoint.address().to_v6()) + "]:" + port;
  }
  return v4_text(endpoint.address().to_v4().to_bytes()) + ":" + port;
}

}  // namespace velk
