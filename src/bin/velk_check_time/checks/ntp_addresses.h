// SPDX-License-Identifier: Apache-2.0
// ntp-drift over several addresses or samples: the lines that say what each
// address gave.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "sntp/choice.h"
#include "sntp/query.h"

namespace velk {

/// "2 of 3 addresses answered:", then one line per address in the query's
/// order: "<address>:<port>: offset <offset>, delay <delay>, stratum <n>"
/// for its chosen sample, with ", <k> of <samples> samples" when more than
/// one was asked and ", shown above" on the shown one; or "<address>:<port>:
/// <reason>" when it has none.
std::vector<std::string> address_lines(std::span<const AddressResult> addresses,
                                       const Choice& shown, int samples);

/// How many addresses have a sample.
size_t answered(std::span<const AddressResult> addresses);

}  // namespace velk
