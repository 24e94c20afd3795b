// SPDX-License-Identifier: Apache-2.0
// The file of certificate authorities that --nts-ca-file names, read by the
// program itself so that no file it is given can hold up or fill the run.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace velk {

/// The largest CA file taken: far more than any bundle of authorities.
inline constexpr size_t kMaxCaFileSize = size_t{16} << 20;

/// The bytes of the regular file at `path`, of at most kMaxCaFileSize bytes,
/// read by `deadline`. Opened without waiting (a FIFO is no regular file and
/// is refused before it is read). Throws Error (NTSKeyExchangeError) "<path>:
/// " and why: the system's reason, "not a regular file", "larger than 16 MiB"
/// or "not read in time".
std::string read_ca_file(const std::string& path,
                         std::chrono::steady_clock::time_point deadline);

}  // namespace velk
