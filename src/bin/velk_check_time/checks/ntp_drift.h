// SPDX-License-Identifier: Apache-2.0
// ntp-drift: the system time against an NTP server's clock.
#pragma once

#include <asio/awaitable.hpp>

#include "options/options.h"

namespace velk {

asio::awaitable<void> ntp_drift(NTPDrift command);

}  // namespace velk
