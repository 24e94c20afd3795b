// SPDX-License-Identifier: Apache-2.0
#include "checks/ntp_addresses.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "checks/peer_text.h"
#include "sntp/address_text.h"
#include "sntp/outcome.h"
#include "time/duration.h"

namespace velk {

// Turns the results of a query into text: a heading that counts the addresses with at least one
// sample, then a line for each address in the given order. An address with samples is described by
// its least-delay one, even if it also holds a failure; one without gives its failure's text.
size_t answered(std::span<const AddressResult> addresses) {
  return static_cast<size_t>(
      std::count_if(addresses.begin(), addresses.end(),
                    [](const AddressResult& a) { return !a.samples.empty(); }));
}

std::vector<std::string> address_lines(std::span<const AddressResult> addresses,
                                       const Choice& shown, int samples) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format(
      "{} of {} addresses answered:", answered(addresses), addresses.size()));
  for (size_t i = 0; i < addresses.size(); ++i) {
    const AddressResult& a = addresses[i];
    std::string line = endpoint_text(a.endpoint) + ": ";
    if (const std::optional<size_t> least = least_delay(a.samples)) {
      const SyncResult& s = a.samples[*least];
      line += fmt::format("offset {}, delay {}, stratum {}",
                          duration_from_seconds_f64(s.clock_offset),
                          s.round_trip_delay, s.stratum);
      // The count is of samples received against those asked for, so "2 of 4" shows lost replies.
      if (samples > 1) {
        line += fmt::format(", {} of {} samples", a.samples.size(), samples);
      }
      // Compares the address only; the sample printed is the one least_delay picked.
      if (i == shown.address) line += ", shown above";
    } else {
      line += failure_of(a).text;
    }
    // An interface's name and a failure's text are not ours.
    lines.push_back(one_line(line));
  }
  return lines;
}

}  // namespace velk
