// SPDX-License-Identifier: Apache-2.0
// read-rtc and set-rtc: direct access to the hardware clock.
#pragma once

#include "options/options.h"

namespace velk {

/// Prints "RTC time is " and the time the device holds.
void read_rtc(ReadRTC command);

/// Prints the time to set, writes it, reads it back and prints that.
void set_rtc(SetRTC command);

}  // namespace velk
