// SPDX-License-Identifier: Apache-2.0
// find-rtc-jumps: search an interval for jumps in the RTC's read-back offset
// and print the report.
#pragma once

#include "options/options.h"

namespace velk {

void find_rtc_jumps(FindRTCJumps command);

}  // namespace velk
