// SPDX-License-Identifier: Apache-2.0
// ntp-drift's ratings of the server itself, beside the offset: its stratum,
// and the root distance that keeps a server out of the choice.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "output/status.h"
#include "sntp/query.h"
#include "sntp/sample.h"
#include "time/duration.h"

namespace velk {

/// A rating and the status line that names it.
struct ServerRating {
  Status status = Status::Ok;
  std::string line;  ///< empty for OK
};

/// CRITICAL when `stratum` is above `critical`, WARNING when above
/// `warning`, else OK; either threshold may be absent.
ServerRating rate_stratum(int stratum, std::optional<int> warning,
                          std::optional<int> critical);

/// Refuses every sample of `addresses` whose server has a root distance
/// above `limit`: an address left without a sample has the refusal as its
/// failure, so the choice passes it over.
void refuse_distant_servers(std::vector<AddressResult>& addresses,
                            SignedDuration limit);

}  // namespace velk
