// SPDX-License-Identifier: Apache-2.0
#include "driver/run.h"

#include <unistd.h>

#include <csignal>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "checks/peer_text.h"
#include "driver/do_stuff.h"
#include "error/error.h"
#include "log/facility.h"
#include "log/log.h"
#include "log/panic.h"
#include "log/setup.h"
#include "output/output.h"
#include "output/status.h"
#include "rtc/hw_clock_dev.h"

namespace velk {
namespace {

using log::Level;

std::string os_error_text(const std::system_error& e) {
  if (e.code().category() == std::system_category() ||
      e.code().category() == asio::error::get_system_category()) {
    return io_error_text(IoError{e.code().value(), {}});
  }
  return e.what();
}

// The run ends before logging exists and before the command line is read.
int early_error(const Error& e) {
  write_all(STDERR_FILENO, "Error: " + debug_form(e) + "\n");
  return 1;
}

// Both filters, in this order, before anything else of logging exists.
struct Filters {
  log::Filter stdout_filter;
  log::Filter file_filter;
};

Filters build_filters() {
  return {
      log::filter_from_env(log::kStdoutFilterVariable, log::LevelFilter::Warn),
      log::filter_from_env(log::kFileFilterVariable, log::LevelFilter::Trace)};
}

// The layers, installed; returns the "Logging to" text when there is a file.
std::optional<std::string> install_logging(Filters filters) {
  bool ansi = log::colours_wanted();
  std::vector<log::Layer> layers;
  layers.push_back(
      log::Layer{std::move(filters.stdout_filter), log::StdoutWriter{}, ansi});
  std::optional<std::string> logging_to;
  if (std::optional<std::string> dir = log::env_text(log::kLogDirVariable)) {
    std::string file = log::env_text(log::kLogFileVariable)
                           .value_or(std::string(log::kDefaultLogFile));
    UniqueFd fd = log::open_log_file(log::join_path(*dir, file));
    layers.push_back(log::Layer{std::move(filters.file_filter),
                                log::FileWriter{std::move(fd)}, ansi});
    logging_to = *dir + "/" + file;
  }
  log::install(std::move(layers));
  return logging_to;
}

// The main body inside its span. Nothing else runs on the main thread while
// it is suspended, so holding the span across its whole run gives every
// event of the subcommand code that context.
asio::awaitable<void> do_stuff_in_span(int argc, char** argv) {
  log::SpanGuard span("do_stuff", Level::Info, log::kTarget);
  co_await do_stuff(argc, argv);
}

// The message may hold names and texts of peers: on one line, without a '|'
// that Icinga would take for performance data.
[[noreturn]] void report_unhandled_error(const Error& e) {
  std::string text = one_line(message(e));
  print_line(status_text(Status::Unknown, "Unhandled error:"));
  if (log::enabled(Level::Error, log::kTarget)) {
    log::event(Level::Error, log::kTarget, text);
  }
  print_line(text);
  exit_with(Status::Unknown);
}

// Everything after the runtime is built, run on it by the main thread.
asio::awaitable<int> main_sequence(int argc, char** argv) {
  Filters filters;
  try {
    filters = build_filters();
  } catch (const Error& e) {
    co_return early_error(e);
  }
  std::optional<std::string> logging_to = install_logging(std::move(filters));
  if (logging_to && log::enabled(Level::Info, log::kTarget)) {
    log::event(Level::Info, log::kTarget, "Logging to " + *logging_to);
  }
  install_panic_reporter();
  rtc::set_panic_handler(&panic);

  try {
    co_await do_stuff_in_span(argc, argv);
  } catch (const Error& e) {
    report_unhandled_error(e);
  }
  if (log::enabled(Level::Debug, log::kTarget)) {
    log::event(Level::Debug, log::kTarget, "Exiting");
  }
  co_return 0;
}

}  // namespace

int run(int argc, char** argv) {
  // A reader of standard output that went away must not end the run: failed
  // writes are ignored and the exit status still tells the outcome.
  std::signal(SIGPIPE, SIG_IGN);
  report_terminate_as_panic();
  std::optional<asio::io_context> runtime;
  try {
    runtime.emplace();
    // A timer brings up the I/O and timer driver now rather than on first use,
    // so that a runtime that cannot be built fails here.
    asio::steady_timer driver(*runtime);
  } catch (const std::system_error& e) {
    panic("Failed building the Runtime: " + os_error_text(e));
  }

  int status = 0;
  std::exception_ptr failure;
  asio::co_spawn(*runtime, main_sequence(argc, argv),
                 [&](std::exception_ptr e, int s) {
                   failure = e;
                   status = s;
                 });
  runtime->run();
  // Anything but an Error escaping the main body is a panic.
  if (failure) std::rethrow_exception(failure);
  return status;
}

}  // namespace velk
