// SPDX-License-Identifier: Apache-2.0
#include "sntp/address_text.h"

#include <net/if.h>

#include <string>

#include "posix/address_text.h"

namespace velk {
namespace {

// As inet_ntop writes it, then the zone: the name of its interface where
// there is one.
std::string v6_text(const asio::ip::address_v6& address) {
  std::string text = ipv6_text(address.to_bytes());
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

// Written here rather than by the address's to_string, whose inet_ntop
// would be a symbol more for the loader to bind in every run.
std::string endpoint_text(const asio::ip::udp::endpoint& endpoint) {
  const std::string port = std::to_string(endpoint.port());
  if (endpoint.address().is_v6()) {
    return "[" + v6_text(endpoint.address().to_v6()) + "]:" + port;
  }
  return ipv4_text(endpoint.address().to_v4().to_bytes()) + ":" + port;
}

}  // namespace velk
