// SPDX-License-Identifier: Apache-2.0
// IP addresses in text as glibc's inet_ntop writes them, without calling it:
// inet_ntop and the sprintf and strcat it brings would be symbols more for
// the loader to bind in every run.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velk {

/// "192.0.2.1".
std::string ipv4_text(std::span<const uint8_t, 4> bytes);

/// RFC 5952's form: lower-case hex groups without leading zeros, the longest
/// run of two or more zero groups (the first of equal ones) as "::", an
/// IPv4-mapped or -compatible address with its IPv4 part dotted.
std::string ipv6_text(std::span<const uint8_t, 16> bytes);

}  // namespace velk
