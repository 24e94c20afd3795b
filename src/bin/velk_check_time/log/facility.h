// The layers of the logging facility and their installation.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "log/filter.h"

namespace velk::log {

/// Owns a file descriptor and closes it when destroyed.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd();
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }

 private:
  int fd_;
};

/// The process's standard output, shared with print_line and its lock.
struct StdoutWriter {};

/// A file opened for appending; each record is one write(2).
struct FileWriter {
  OwnedFd fd;
};

using Writer = std::variant<StdoutWriter, FileWriter>;

/// One layer: which records it takes, where they go, and how they look.
struct Layer {
  Filter filter;
  Writer writer;
  bool ansi = true;  ///< colour sequences in the records
};

/// Installs the layers as the process-wide facility. It stays installed until
/// the process ends; installing again replaces it (the unit tests do).
void install(std::vector<Layer> layers);

}  // namespace velk::log
