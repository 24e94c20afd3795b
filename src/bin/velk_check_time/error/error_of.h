// SPDX-License-Identifier: Apache-2.0
// For the tests: the message of the Error a call throws.
#pragma once

#include <functional>
#include <string>

#include "error/error.h"

namespace velk {

/// The message of the Error that `call` throws; "" when it returns.
inline std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return message(e);
  }
  return "";
}

}  // namespace velk
