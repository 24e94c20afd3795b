// SPDX-License-Identifier: Apache-2.0
// An address as the reports write it, the way inet_ntop does.
#pragma once

#include <string>

#include <asio/ip/udp.hpp>

namespace velk {

/// "127.0.0.1:123", "[::1]:123".
std::string endpoint_text(const asio::ip::udp::endpoint& endpoint);

}  // namespace velk
