// SPDX-License-Identifier: Apache-2.0
// A conversation with chronyd over its command port: tracking, the number of
// sources, each source's data and name, the way chronyc asks them as an
// unprivileged user (UDP from the local host).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chrony/wire.h"

namespace velk::chrony {

/// The limit of the whole conversation, every retry included.
inline constexpr std::chrono::milliseconds kConversationLimit{3000};

/// chronyc's retries: the first wait for a reply, doubled for each resend.
inline constexpr std::chrono::milliseconds kFirstReplyWait{1000};

/// A source with its name: chronyd's name for it (the name it was configured
/// with), or for a reference clock its reference ID.
struct Source {
  SourceData data;
  std::string name;
};

/// What chronyd said.
struct Report {
  Tracking tracking;
  std::vector<Source> sources;
};

/// Why chronyd could not be asked: where, and what happened.
struct Failure {
  std::string text;
  uint16_t status = 0;  ///< chronyd's status code, when it refused
};

/// A command port: "HOST:PORT", "[IPv6]:PORT", or a bare numeric address
/// (port 323). Host names are not looked up: an empty vector.
std::vector<std::string> endpoints(std::string_view option);

/// The report of the first endpoint that answers, by `deadline`; else the
/// failures of all, joined by "; ".
std::variant<Report, Failure> ask(
    const std::vector<std::string>& endpoints,
    std::chrono::steady_clock::time_point deadline);

}  // namespace velk::chrony
