// SPDX-License-Identifier: Apache-2.0
#include "checks/server_rating.h"

#include <utility>

#include <fmt/format.h>

#include "sntp/packet.h"

namespace velk {

// Rates an NTP server by its stratum and drops samples whose root distance is over a limit. Both
// tests are optional or per sample: an absent stratum threshold is skipped, and a stratum equal to
// its threshold passes as OK with an empty line.
ServerRating rate_stratum(int stratum, std::optional<int> warning,
                          std::optional<int> critical) {
  // The critical threshold first: it decides even when it is the lower one.
  for (const auto& [status, limit] :
       {std::pair{Status::Critical, critical},
        std::pair{Status::Warning, warning}}) {
    if (limit && stratum > *limit) {
      return {status,
              status_text(status,
                          fmt::format("Stratum of the NTP server is {}, more "
                                      "than {}",
                                      stratum, *limit))};
    }
  }
  return {};
}

void refuse_distant_servers(std::vector<AddressResult>& addresses,
                            SignedDuration limit) {
  for (AddressResult& address : addresses) {
    std::optional<SntpFailure> refused;
    std::erase_if(address.samples, [&](const SyncResult& sample) {
      std::optional<SntpFailure> refusal = root_distance_refusal(sample, limit);
      if (!refusal) return false;
      refused = std::move(refusal);
      return true;
    });
    // Set only when the last sample is gone. An address that keeps a sample, or had none to begin
    // with, retains its own failure.
    if (refused && address.samples.empty()) address.failure = std::move(refused);
  }
}

}  // namespace velk
