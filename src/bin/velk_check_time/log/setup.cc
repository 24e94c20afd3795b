#include "log/setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "error/error.h"
#include "log/panic.h"
#include "log/text.h"

namespace velk::log {
namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p: returns 0 or the error number of the step that failed.
int create_directories(const std::string& path) {
  if (path.empty()) return 0;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int err = errno;
  if (err == ENOENT) {
    std::string parent = parent_of(path);
    if (parent == path) return err;
    if (int e = create_directories(parent); e != 0) return e;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    err = errno;
  }
  return is_directory(path) ? 0 : err;
}

// Never waits: a FIFO that nobody reads fails with ENXIO rather than holding
// up the run until a reader comes. Writes then block as on any file.
int open_append(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 && ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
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
  if (dir.empty() || file.starts_with('/')) return std::string(file);
  std::string path(dir);
  if (!path.ends_with('/')) path += '/';
  path += file;
  return path;
}

std::string parent_of(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.ends_with('/')) parent.remove_suffix(1);
  return parent.empty() ? "/" : std::string(parent);
}

UniqueFd open_log_file(const std::string& path) {
  int fd = open_append(path);
  if (fd >= 0) return UniqueFd(fd);
  int err = errno;
  std::string parent = parent_of(path);
  if (parent.empty()) appender_failed("failed to create log file", err);
  if (int e = create_directories(parent); e != 0) {
    appender_failed("failed to create log directory", e);
  }
  fd = open_append(path);
  if (fd < 0) appender_failed("failed to create log file", errno);
  return UniqueFd(fd);
}

}  // namespace velk::log
