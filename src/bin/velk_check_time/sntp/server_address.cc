// SPDX-License-Identifier: Apache-2.0
#include "sntp/server_address.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <charconv>

#include <fmt/format.h>

#include "error/error.h"

namespace velk {

bool is_address(int family, std::string_view text) {
  const std::string s(text);  // inet_pton wants a NUL-terminated string
  // Large enough for either family: 4 bytes for IPv4, 16 for IPv6. The parsed bytes are not used.
  unsigned char buffer[16];
  // inet_pton returns 0 for text it cannot parse and -1 for an unknown family; both count as no
  // address.
  return ::inet_pton(family, s.c_str(), buffer) == 1;
}

std::optional<ZonedAddress> split_zone(std::string_view text) {
  const size_t percent = text.find('%');
  if (percent == std::string_view::npos) return std::nullopt;
  // Both parts are views into text, so the result is valid only as long as the caller's string.
  const ZonedAddress parts{text.substr(0, percent), text.substr(percent + 1)};
  if (parts.zone.empty() || parts.zone.find(':') != std::string_view::npos ||
      !is_address(AF_INET6, parts.address)) {
    return std::nullopt;
  }
  return parts;
}

uint32_t interface_index(std::string_view zone) {
  // A NUL would end the name early: "lo\0x" names no interface.
  if (zone.find('\0') != std::string_view::npos) return 0;
  // The name first, as getaddrinfo reads a zone: a name may be all digits.
  if (const unsigned index = ::if_nametoindex(std::string(zone).c_str())) {
    return index;
  }
  uint32_t index = 0;
  const char* end = zone.data() + zone.size();
  const auto [stop, ec] = std::from_chars(zone.data(), end, index);
  char name[IF_NAMESIZE];
  // The whole zone must be digits, so "2x" fails on stop, and the index must belong to an existing
  // interface; its name is not needed.
  if (ec == std::errc() && stop == end &&
      ::if_indextoname(index, name) != nullptr) {
    return index;
  }
  return 0;
}

std::string unknown_zone_text(std::string_view zone, std::string_view host) {
  return fmt::format("the zone '{}' of {} names no network interface", zone,
                     host);
}

std::string complete_server_address(std::string_view text,
                                    uint16_t default_port) {
  const std::string port = ":" + std::to_string(default_port);
  if (is_address(AF_INET, text)) return std::string(text) + port;
  // Has to come before the colon test below, which would take "::1" for a host and port. Here it
  // becomes "[::1]:123".
  if (is_address(AF_INET6, text) || split_zone(text)) {
    return "[" + std::string(text) + "]" + port;
  }
  if (text.starts_with('[') && text.ends_with(']'))
    return std::string(text) + port;
  if (text.find(':') != std::string_view::npos) return std::string(text);
  return std::string(text) + port;
}

std::variant<HostPort, std::string> host_port_of(std::string_view address) {
  std::string_view host;
  std::string_view port;
  if (address.starts_with('[')) {
    const size_t close = address.find("]:");
    if (close == std::string_view::npos) return "invalid socket address";
    // For "[::1]:123" close is 4: the host is the 3 characters from 1, "::1", and the port starts
    // at 6.
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    // The last colon separates the port, so any earlier ones stay in the host.
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return "invalid socket address";
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  // Decimal digits only (from_chars takes no sign or blanks), so no service
  // names either.
  uint16_t number = 0;
  const char* end = port.data() + port.size();
  const auto [stop, ec] = std::from_chars(port.data(), end, number);
  // An empty port and one above 65535, such as "65536", set ec; "12x" leaves stop short of the
  // end.
  if (ec != std::errc() || stop != end) return "invalid port value";
  return HostPort{std::string(host), number};
}

HostPort split_host_port(std::string_view address) {
  std::variant<HostPort, std::string> split = host_port_of(address);
  if (std::string* failed = std::get_if<std::string>(&split)) {
    // Throws, so the std::get below is reached only when a HostPort is held.
    fail(SntpFailure{SntpFailure::Kind::Io, std::move(*failed)});
  }
  return std::get<HostPort>(std::move(split));
}

}  // namespace velk
