// SPDX-License-Identifier: Apache-2.0
// For the tests: the message of the Error a call throws.
#pragma once

#include <exception>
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

/// The message of the Error that `failure` holds; "" when it holds none.
/// Anything but an Error is thrown on.
inline std::string error_of(std::exception_ptr failure) {
  if (!failure) return "";
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    return message(e);
  }
}

}  // namespace velk
