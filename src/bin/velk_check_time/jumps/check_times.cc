// SPDX-License-Identifier: Apache-2.0
#include "jumps/check_times.h"

#include <optional>

#include "error/error.h"

namespace velk {

// Unwraps the result of date_time_at, turning an empty one into a thrown ComponentRange error for
// "timestamp".
DateTime check_time_at(Instant t) {
  std::optional<DateTime> date_time = date_time_at(t);
  if (!date_time) throw Error(ComponentRange{"timestamp"});
  return *date_time;
}

}  // namespace velk
