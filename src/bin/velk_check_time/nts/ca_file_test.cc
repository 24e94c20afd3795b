// SPDX-License-Identifier: Apache-2.0
#include "nts/ca_file.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "error/error_of.h"
#include "helpers/test_files.h"

namespace velk {
namespace {

using std::chrono::steady_clock;

// Runs read_ca_file against real files in a scratch directory: what it returns whole, what it
// refuses and with which text, and what a passed deadline does. Scratch makes the files, soon
// gives a deadline that a normal read meets, and error_of turns the thrown error into text to
// compare.
const std::string kPrefix = "error on NTS key exchange: ";

// A fresh directory, removed with its contents at the end.
struct Scratch {
  log::testing::TempDir temp;
  // Bound to the path inside temp, so temp has to stay declared before it.
  const std::string& dir = temp.path;
  std::string file(const std::string& name, const std::string& bytes) const {
    const std::string path = dir + "/" + name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // caller gets the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A file of `size` bytes without writing them.
  std::string sparse(const std::string& name, off_t size) const {
    const std::string path = file(name, "");
    // Growing an empty file by truncate leaves a hole that reads as zeros, so 16 MiB cases cost
    // almost no writing.
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
  }
};

steady_clock::time_point soon() {
  return steady_clock::now() + std::chrono::seconds(3);
}

TEST(CaFile, ReadsARegularFileWhole) {
  Scratch s;
  ASSERT_FALSE(s.dir.empty());
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMII\n";
  EXPECT_EQ(read_ca_file(s.file("ca.pem", pem), soon()), pem);
  EXPECT_EQ(read_ca_file(s.file("empty.pem", ""), soon()), "");
  // Exactly the limit is still accepted; the refusal starts one byte above it, as the next test
  // shows.
  const std::string largest = s.sparse("largest.pem", kMaxCaFileSize);
  EXPECT_EQ(read_ca_file(largest, soon()).size(), kMaxCaFileSize);
}

TEST(CaFile, RefusesWhatIsNoRegularFileOrTooLarge) {
  Scratch s;
  ASSERT_FALSE(s.dir.empty());
  // Nothing ever opens this FIFO for writing, so a blocking open would hang the test instead of
  // failing it.
  const std::string fifo = s.dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = s.sparse("large.pem", kMaxCaFileSize + 1);
  const std::string missing = s.dir + "/missing.pem";
  const std::pair<std::string, std::string> cases[] = {
      {missing, missing + ": No such file or directory (os error 2)"},
      {"/dev/zero", "/dev/zero: not a regular file"},
      {fifo, fifo + ": not a regular file"},
      {s.dir, s.dir + ": not a regular file"},
      {large, large + ": larger than 16 MiB"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(error_of([&] { read_ca_file(path, soon()); }), kPrefix + text);
  }
}

TEST(CaFile, RefusesAFileNotReadByTheDeadline) {
  Scratch s;
  ASSERT_FALSE(s.dir.empty());
  const std::string path = s.file("ca.pem", "x");
  // The deadline is compared with >= before the first read, and the steady clock never goes back,
  // so even a one-byte file is refused.
  EXPECT_EQ(error_of([&] { read_ca_file(path, steady_clock::now()); }),
            kPrefix + path + ": not read in time");
}

}  // namespace
}  // namespace velk
