// SPDX-License-Identifier: Apache-2.0
#include "driver/do_stuff.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <variant>

#include "checks/daemon_status.h"
#include "checks/ntp_drift.h"
#include "checks/rtc_drift.h"
#include "checks/sync_status.h"
#include "cli/command_line.h"
#include "jumps/find_rtc_jumps.h"
#include "jumps/validate.h"
#include "log/log.h"
#include "output/output.h"
#include "rtc_commands/rtc_commands.h"

namespace velk {
namespace {

// Runs the handler of each subcommand; sync-status, daemon-status, the RTC
// commands and the jump finder make blocking calls and never suspend.
struct Dispatch {
  asio::awaitable<void> operator()(RTCDrift c) {
    return rtc_drift(std::move(c));
  }
  asio::awaitable<void> operator()(NTPDrift c) {
    return ntp_drift(std::move(c));
  }
  asio::awaitable<void> operator()(SyncStatus c) {
    sync_status(std::move(c));
    co_return;
  }
  asio::awaitable<void> operator()(DaemonStatus c) {
    daemon_status(std::move(c));
    co_return;
  }
  asio::awaitable<void> operator()(ReadRTC c) {
    read_rtc(std::move(c));
    co_return;
  }
  asio::awaitable<void> operator()(SetRTC c) {
    set_rtc(std::move(c));
    co_return;
  }
  asio::awaitable<void> operator()(FindRTCJumps c) {
    find_rtc_jumps(std::move(c));
    co_return;
  }
};

// Help, version and usage errors end the process before anything runs. The
// jump finder names the searches it cannot take.
Options options_or_exit(int argc, char** argv) {
  ParseResult parsed = parse(argc, argv, find_rtc_jumps_usage_error);
  if (const Exit* stop = std::get_if<Exit>(&parsed)) {
    write_stdout(stop->out);
    write_all(STDERR_FILENO, stop->err);
    std::exit(stop->status);
  }
  return std::get<Options>(std::move(parsed));
}

}  // namespace

asio::awaitable<void> do_stuff(int argc, char** argv) {
  Options options = options_or_exit(argc, argv);
  if (log::enabled(log::Level::Debug, log::kTarget)) {
    log::event(log::Level::Debug, log::kTarget, debug_pretty(options));
  }
  co_await std::visit(Dispatch{}, std::move(options.command));
}

}  // namespace velk
