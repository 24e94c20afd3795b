// SPDX-License-Identifier: Apache-2.0
// Input: the bytes a key-exchange server sent. Every input must be refused
// with an NTS key exchange Error, or be complete and yield a response that
// passed each check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "error/error.h"
#include "nts/ke_records.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const std::optional<size_t> length = velk::ke_response_length(bytes);
  require(!length || *length <= size);
  try {
    const velk::KeResponse response = velk::parse_ke_response(bytes);
    // Only a response whose End of Message arrived is read.
    require(length.has_value());
    require(response.next_protocol == velk::kNextProtocolNtpV4);
    require(response.aead == velk::kAeadAesSivCmac256);
    require(!response.cookies.empty());
    for (const auto& cookie : response.cookies) require(!cookie.empty());
    if (response.ntp_server) {
      require(!response.ntp_server->empty() &&
              response.ntp_server->size() <= 255);
      for (char c : *response.ntp_server) require(c > ' ' && c < 0x7f);
    }
    if (response.ntp_port) require(*response.ntp_port != 0);
  } catch (const velk::Error& e) {
    require(velk::message(e).starts_with("error on NTS key exchange: the server "));
  }
  return 0;
}
