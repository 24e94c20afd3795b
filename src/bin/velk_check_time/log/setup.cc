// SPDX-License-Identifier: Apache-2.0
#include "log/setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "error/error.h"
#include "log/panic.h"
#include "log/text.h"

namespace velk::log {
namespace {

// mkdir -p: returns 0 or the error number of the step that failed. A path
// taken by something other than a directory fails as mkdir reports it
// (EEXIST), where std::filesystem says ENOTDIR.
int create_directories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  std::error_code ignored;
  if (ec == std::errc::not_a_directory &&
      std::filesystem::exists(path, ignored)) {
    return EEXIST;
  }
  return ec.value();
}

// Never waits: a FIFO that nobody reads fails with ENXIO rather than holding
// up the run until a reader comes. Writes then block as on any file.
// On failure the result owns no descriptor and errno tells why.
UniqueFd open_append(const std::string& path) {
  UniqueFd fd;
  do {
    fd = UniqueFd(::open(path.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK,
                         0666));
  } while (fd.get() < 0 && errno == EINTR);
  if (fd.get() >= 0 && ::fcntl(fd.get(), F_SETFL, O_WRONLY | O_APPEND) != 0) {
    int err = errno;
    fd = UniqueFd();
    errno = err;
  }
  return fd;
}

[[noreturn]] void appender_failed(std::string_view step, int err) {
  panic("initializing rolling file appender failed: " + std::string(step) +
        ": " + io_error_text(IoError{err, {}}));
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool colours_wanted() {
  std::optional<std::string> no_color = env_text("NO_COLOR");
  return !no_color || no_color->empty();
}

Filter filter_from_env(const char* variable, LevelFilter default_level) {
  return parse_filter(env_text(variable).value_or(""), default_level);
}

std::string join_path(std::string_view dir, std::string_view file) {
  return (std::filesystem::path(dir) / file).string();
}

// Not std::filesystem's parent_path: there a trailing slash ends an empty last
// part, here it is no part at all.
std::string parent_of(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.ends_with('/')) parent.remove_suffix(1);
  return parent.empty() ? "/" : std::string(parent);
}

UniqueFd open_log_file(const std::string& path) {
  UniqueFd fd = open_append(path);
  if (fd.get() >= 0) return fd;
  int err = errno;
  std::string parent = parent_of(path);
  if (parent.empty()) appender_failed("failed to create log file", err);
  if (int e = create_directories(parent); e != 0) {
    appender_failed("failed to create log directory", e);
  }
  fd = open_append(path);
  if (fd.get() < 0) appender_failed("failed to create log file", errno);
  return fd;
}

}  // namespace velk::log
