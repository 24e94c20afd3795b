// SPDX-License-Identifier: Apache-2.0
// rtc-drift: the system time against the RTC time, as the host's timedate
// service reports them on the system bus.
#pragma once

#include <asio/awaitable.hpp>

#include "options/options.h"

namespace velk {

asio::awaitable<void> rtc_drift(RTCDrift command);

}  // namespace velk
