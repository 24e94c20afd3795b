// SPDX-License-Identifier: Apache-2.0
#include "log/panic.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "error/error.h"
#include "log/log.h"
#include "output/output.h"

namespace velk {
namespace {

std::atomic<bool> g_installed{false};
std::atomic<void (*)()> g_cleanup{nullptr};
thread_local bool t_panicking = false;
// The report that waits for the cleanup running on this thread.
thread_local const std::string* t_waiting_report = nullptr;

// Paths of the source tree are shown from its root, as the sources name them.
std::string_view relative(std::string_view file) {
#ifdef VELK_SOURCE_PREFIX
  constexpr std::string_view prefix = VELK_SOURCE_PREFIX;
  if (file.starts_with(prefix)) file.remove_prefix(prefix.size());
#endif
  return file;
}

std::string_view thread_name() {
  return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid)) ? "main"
                                                                 : "<unnamed>";
}

[[noreturn]] void terminate_abnormally() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(kAbnormalExitStatus);
}

void write_report(const std::string& text) {
  // A panic while reporting a panic goes straight to standard error.
  if (g_installed.load() && !t_panicking) {
    t_panicking = true;
    log::event(log::Level::Error, "panic", text);
    t_panicking = false;
  } else {
    write_all(STDERR_FILENO, text + '\n');
  }
}

[[noreturn]] void report(std::string_view message, std::string_view file,
                         unsigned line) {
  std::string text = panic_report(message, file, line);
  if (const std::string* waiting = t_waiting_report) {
    // The cleanup panicked; the panic it ran for still stands.
    write_report(text);
    write_report(*waiting);
    terminate_abnormally();
  }
  if (void (*cleanup)() = g_cleanup.exchange(nullptr)) {
    t_waiting_report = &text;
    cleanup();
    t_waiting_report = nullptr;
  }
  write_report(text);
  terminate_abnormally();
}

// An exception that nothing caught, or std::terminate called directly.
[[noreturn]] void on_terminate() {
  std::string message = "<unknown>";
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      message = x.what();
    } catch (const Error& x) {
      message = velk::message(x);
    } catch (...) {
    }
  }
  // Where it was thrown is no longer known here.
  report(message, "<unknown>", 0);
}

}  // namespace

std::string panic_report(std::string_view message, std::string_view file,
                         unsigned line) {
  return fmt::format("thread '{}' panicked at '{}': {}:{}", thread_name(),
                     message, relative(file), line);
}

void panic(std::string_view message, std::source_location location) {
  report(message, location.file_name(), location.line());
}

void report_terminate_as_panic() { std::set_terminate(on_terminate); }

void set_panic_cleanup(void (*cleanup)()) { g_cleanup.store(cleanup); }

void install_panic_reporter() {
  std::set_terminate(on_terminate);
  g_installed.store(true);
}

}  // namespace velk
