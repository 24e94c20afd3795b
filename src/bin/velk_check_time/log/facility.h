// SPDX-License-Identifier: Apache-2.0
// The layers of the logging facility and their installation.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "log/filter.h"
#include "posix/unique_fd.h"

namespace velk::log {

/// The process's standard output, shared with print_line and its lock.
struct StdoutWriter {};

/// A file opened for appending; each record is one write(2).
struct FileWriter {
  UniqueFd fd;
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
