// SPDX-License-Identifier: Apache-2.0
#include "sntp/outcome.h"

#include <optional>
#include <string>
#include <vector>

#include "sntp/address_text.h"

namespace velk {

// Turns the results of a query's addresses into one sample or one thrown error: chosen_sample asks
// choose_sample first, and only when that gives nothing does it put the reasons from failure_of
// into the error.
SntpFailure failure_of(const AddressResult& address) {
  if (address.failure) return *address.failure;
  if (address.discarded) return *address.discarded;
  return SntpFailure{SntpFailure::Kind::Io,
                     "Timeout while waiting for server reply"};
}

Choice chosen_sample(std::span<const AddressResult> addresses) {
  std::vector<std::vector<SyncResult>> samples;
  samples.reserve(addresses.size());
  for (const AddressResult& a : addresses) samples.push_back(a.samples);
  if (std::optional<Choice> choice = choose_sample(samples)) return *choice;

  // A lone address keeps its own failure kind and text; an empty span without a choice gives "none
  // of 0 addresses answered".
  if (addresses.size() == 1) throw Error(failure_of(addresses[0]));
  std::string text =
      "none of " + std::to_string(addresses.size()) + " addresses answered";
  const char* separator = ": ";
  for (const AddressResult& a : addresses) {
    text +=
        separator + endpoint_text(a.endpoint) + ": " + sntp_text(failure_of(a));
    separator = "; ";
  }
  throw Error(SntpFailure{SntpFailure::Kind::Addresses, std::move(text)});
}

}  // namespace velk
