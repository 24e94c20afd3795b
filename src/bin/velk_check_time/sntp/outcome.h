// SPDX-License-Identifier: Apache-2.0
// What a query's addresses gave, in the words of the reports: why an address
// has no sample, and the sample to show or the error that names them all.
#pragma once

#include <span>

#include "error/error.h"
#include "sntp/choice.h"
#include "sntp/query.h"

namespace velk {

/// Why an address has no sample: the failure that ended it, else the reason
/// of the last datagram it discarded, else a timeout.
SntpFailure failure_of(const AddressResult& address);

/// The sample to show (choose_sample over the addresses). Throws Error
/// (SNTPError) when no address has one: the one address's failure as it is,
/// or one that names each address with its failure.
Choice chosen_sample(std::span<const AddressResult> addresses);

}  // namespace velk
