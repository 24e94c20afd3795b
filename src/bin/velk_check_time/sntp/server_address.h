// SPDX-License-Identifier: Apache-2.0
// Where the SNTP client sends its request: the server text as typed, made
// into a host and a port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velk {

/// The NTP port, used when the server text names none.
inline constexpr uint16_t kNtpPort = 123;

/// An IPv6 address with a zone, "fe80::1%lo" or "fe80::1%2", taken apart at
/// its '%'.
struct ZonedAddress {
  std::string_view address;  ///< "fe80::1"
  std::string_view zone;     ///< "lo", "2"
};

/// Whether `text` is an address of `family` (AF_INET, AF_INET6) in the
/// standard numeric form.
bool is_address(int family, std::string_view text);

/// The parts of an IPv6 address with a non-empty zone; nullopt for any other
/// text. A zone holds no colon (no interface name does), so that
/// "fe80::1%lo:10123" stays a host and a port.
std::optional<ZonedAddress> split_zone(std::string_view text);

/// The index of the network interface that an IPv6 address's zone names, by
/// its name or, failing that, its index in decimal; 0 when no interface of
/// this network namespace has it.
uint32_t interface_index(std::string_view zone);

/// "the zone 'x' of fe80::1%x names no network interface", for a zone that
/// interface_index finds nothing for.
std::string unknown_zone_text(std::string_view zone, std::string_view host);

/// Completes a server text to "host:port": an IPv4 address or a host name gets
/// ":port", an IPv6 address (with or without a zone) is put in brackets first,
/// a text in brackets gets ":port", and any other text with a colon is taken
/// as host and port already.
std::string complete_server_address(std::string_view text,
                                    uint16_t default_port = kNtpPort);

/// A completed server text taken apart for the resolver.
struct HostPort {
  std::string host;  ///< without the brackets of an IPv6 address
  uint16_t port = 0;
};

/// Splits "host:port" or "[host]:port" at the port's colon; the text of the
/// failure ("invalid socket address", "invalid port value") when there is no
/// port or it is not a decimal number up to 65535.
std::variant<HostPort, std::string> host_port_of(std::string_view address);

/// host_port_of, its failure thrown as Error (SNTPError, I/O).
HostPort split_host_port(std::string_view address);

}  // namespace velk
