// SPDX-License-Identifier: Apache-2.0
// What one SNTP exchange yields, apart from the I/O that made it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "error/error.h"
#include "time/duration.h"

namespace velk {

/// The outcome of an exchange.
struct SyncResult {
  double clock_offset = 0;  ///< seconds, positive when the server is ahead
  SignedDuration round_trip_delay;  ///< (T4 - T1) - (T3 - T2)
  uint8_t stratum = 0;              ///< the reply's
  SignedDuration root_distance{};   ///< the reply's root delay / 2 + dispersion
};

/// An exchange that failed on its way: `text` is the system's or the
/// client's own.
inline SntpFailure io_failure(std::string text) {
  return SntpFailure{SntpFailure::Kind::Io, std::move(text)};
}

/// A reply that a check refused, with the check's text.
inline SntpFailure refusal(std::string text) {
  return SntpFailure{SntpFailure::Kind::Protocol, std::move(text)};
}

/// A sample, or why an exchange gave none.
using SampleOutcome = std::variant<SyncResult, SntpFailure>;

}  // namespace velk
