// SPDX-License-Identifier: Apache-2.0
#include "log/setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "error/error.h"
#include "helpers/test_files.h"
#include "log/panic.h"

namespace velk::log {
namespace {

using testing::read_file;
using testing::TempDir;

// Sets or unsets an environment variable for the length of a test.
struct EnvVar {
  std::string name;
  EnvVar(std::string n, const char* value) : name(std::move(n)) {
    // A null value means that the variable is to be absent, so the test doesn't depend on what the
    // caller's environment holds.
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // Leaves the variable unset, whatever it held before. Where two guards on one name are nested,
  // the end of the inner one unsets it for the outer one too.
  ~EnvVar() { ::unsetenv(name.c_str()); }
};

TEST(SetupTest, JoinPath) {
  EXPECT_EQ(join_path("/var/log", "velk_check_time.log"),
            "/var/log/velk_check_time.log");
  EXPECT_EQ(join_path("/var/log/", "f.log"), "/var/log/f.log");
  // No separator goes before the file here: "/f.log" would put the file in the root instead of the
  // working directory.
  EXPECT_EQ(join_path("", "f.log"), "f.log");
  EXPECT_EQ(join_path("logs", "f.log"), "logs/f.log");
  EXPECT_EQ(join_path("logs", "/abs/f.log"), "/abs/f.log");
  EXPECT_EQ(join_path("logs", "sub/f.log"), "logs/sub/f.log");
}

TEST(SetupTest, ParentOf) {
  // No slash at all gives "", which open_log_file takes as having no directory to create.
  EXPECT_EQ(parent_of("f.log"), "");
  EXPECT_EQ(parent_of("logs/f.log"), "logs");
  EXPECT_EQ(parent_of("/var/log/f.log"), "/var/log");
  // Cutting at the slash at index 0 leaves nothing, which becomes "/" so that it differs from the
  // "" of a bare name.
  EXPECT_EQ(parent_of("/f.log"), "/");
  // The trailing slash goes first, giving "a//b"; the cut at the last slash leaves "a/", and the
  // second stripping loop makes it "a".
  EXPECT_EQ(parent_of("a//b/"), "a");
  EXPECT_EQ(parent_of("/"), "/");
}

TEST(SetupTest, ValuesThatAreNotUtf8CountAsUnset) {
  EnvVar unset("VELK_LOG_TEST_VALUE", nullptr);
  EXPECT_EQ(env_text("VELK_LOG_TEST_VALUE"), std::nullopt);
  {
    EnvVar empty("VELK_LOG_TEST_VALUE", "");
    // Set but empty is a value of its own, not nullopt: callers can tell it from an unset
    // variable.
    EXPECT_EQ(env_text("VELK_LOG_TEST_VALUE"), "");
  }
  {
    EnvVar text("VELK_LOG_TEST_VALUE", "caf\xc3\xa9");
    EXPECT_EQ(env_text("VELK_LOG_TEST_VALUE"), "caf\xc3\xa9");
  }
  {
    // In UTF-8 the byte 0xe9 opens a three-byte sequence, and here the string ends right after it.
    EnvVar bad("VELK_LOG_TEST_VALUE", "caf\xe9");
    EXPECT_EQ(env_text("VELK_LOG_TEST_VALUE"), std::nullopt);
  }
}

TEST(SetupTest, NoColorMustBeNonEmptyToTurnColoursOff) {
  // The last value is non-empty but can't occur in UTF-8, so env_text reports it as unset and
  // colours stay on.
  const std::pair<const char*, bool> cases[] = {
      {nullptr, true}, {"", true}, {"1", false}, {"no", false}, {"\xff", true}};
  for (const auto& [value, colours] : cases) {
    EnvVar v("NO_COLOR", value);
    EXPECT_EQ(colours_wanted(), colours) << (value ? value : "(unset)");
  }
}

TEST(SetupTest, FiltersFromTheEnvironment) {
  {
    EnvVar v(kStdoutFilterVariable, nullptr);
    // An unset variable reaches parse_filter as an empty text, so the default level is what
    // remains.
    EXPECT_EQ(
        filter_from_env(kStdoutFilterVariable, LevelFilter::Warn).max_level,
        LevelFilter::Warn);
  }
  {
    EnvVar v(kFileFilterVariable, "velk_check_time=debug");
    Filter f = filter_from_env(kFileFilterVariable, LevelFilter::Trace);
    EXPECT_TRUE(event_passes(f, Level::Debug, kTarget, kNoMatch));
    // A directive for one target leaves the others without a level: even an Error event of "panic"
    // is dropped, and the Trace default doesn't step in.
    EXPECT_FALSE(event_passes(f, Level::Error, "panic", kNoMatch));
  }
  {
    // Not UTF-8: as if unset, so the default applies.
    EnvVar v(kFileFilterVariable, "\xff=debug");
    Filter f = filter_from_env(kFileFilterVariable, LevelFilter::Trace);
    EXPECT_TRUE(event_passes(f, Level::Trace, "panic", kNoMatch));
  }
  {
    EnvVar v(kFileFilterVariable, "velk_check_time=loud");
    EXPECT_THROW(filter_from_env(kFileFilterVariable, LevelFilter::Trace),
                 Error);
  }
}

TEST(SetupTest, TheLogFileIsCreatedWithItsDirectoriesAndAppendedTo) {
  TempDir dir;
  // The umask belongs to the whole process. Fixing it at 022 makes the expected modes exact: 0666
  // becomes 0644 and 0777 becomes 0755.
  mode_t old = ::umask(022);
  std::string path = dir.path + "/a/b/c/velk_check_time.log";
  {
    // The first open fails because a/b/c is missing; open_log_file then creates the directories
    // and opens again.
    UniqueFd fd = open_log_file(path);
    ASSERT_GE(fd.get(), 0);
    ASSERT_EQ(::write(fd.get(), "one\n", 4), 4);
  }
  {
    // Now the first open succeeds. The file is opened without O_TRUNC, so "one" survives and
    // O_APPEND puts "two" after it.
    UniqueFd fd = open_log_file(path);
    ASSERT_EQ(::write(fd.get(), "two\n", 4), 4);
  }
  ::umask(old);
  EXPECT_EQ(read_file(path), "one\ntwo\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((dir.path + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(SetupTest, ModesAreThoseBeforeTheUmask) {
  TempDir dir;
  // With no bits masked, the modes on disk are exactly those that open_log_file asks for.
  mode_t old = ::umask(0);
  std::string path = dir.path + "/new/f.log";
  { UniqueFd fd = open_log_file(path); }
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  ASSERT_EQ(::stat((dir.path + "/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);
}

TEST(SetupTest, ARelativeFileNameIsOpenedInTheWorkingDirectory) {
  TempDir dir;
  char saved[4096];
  // The working directory is shared by the whole process, so it is saved here and restored before
  // TempDir removes the directory.
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(dir.path.c_str()), 0);
  { UniqueFd fd = open_log_file(join_path("", "velk_check_time.log")); }
  ASSERT_EQ(::chdir(saved), 0);
  struct stat st {};
  EXPECT_EQ(::stat((dir.path + "/velk_check_time.log").c_str(), &st), 0);
}

TEST(SetupTest, AFifoWithAReaderIsWrittenInBlockingMode) {
  TempDir dir;
  std::string path = dir.path + "/fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The reader has to come first, or open_log_file would fail with ENXIO. O_NONBLOCK keeps this
  // open from waiting for a writer in turn.
  UniqueFd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(reader.get(), 0);
  UniqueFd fd = open_log_file(path);
  // The mask drops flags the system may add by itself but keeps O_NONBLOCK, so the comparison
  // fails if that flag is still set after opening.
  EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & (O_ACCMODE | O_APPEND | O_NONBLOCK),
            O_WRONLY | O_APPEND);
  ASSERT_EQ(::write(fd.get(), "one\n", 4), 4);
  // The zeroed buffer is longer than the four bytes read, which leaves a terminator for the
  // std::string below.
  char buf[8] = {};
  EXPECT_EQ(::read(reader.get(), buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf), "one\n");
}

TEST(SetupDeathTest, AFifoWithoutAReaderTerminatesAbnormallyAtOnce) {
  TempDir dir;
  std::string path = dir.path + "/fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // EXPECT_EXIT runs the call in a child process. The parent directory exists, so creating it
  // succeeds without effect and the second open meets the same ENXIO; the message therefore names
  // the file step, not the directory step.
  EXPECT_EXIT(open_log_file(path),
              ::testing::ExitedWithCode(kAbnormalExitStatus),
              "^thread 'main' panicked at 'initializing rolling file appender "
              "failed: failed to create log file: No such device or address "
              "\\(os error 6\\)': src/bin/velk_check_time/log/setup\\.cc:"
              "[0-9]+\n$");
}

TEST(SetupDeathTest, ADirectoryThatCannotBeCreatedTerminatesAbnormally) {
  TempDir dir;
  std::string blocker = dir.path + "/file";
  { UniqueFd fd(testing::open_for_append(blocker)); }
  // The log file's place below a regular file, and the error of the step.
  const std::pair<const char*, const char*> cases[] = {
      {"/sub/f.log", "Not a directory \\(os error 20\\)"},
      // The directory itself is taken: the error mkdir gives.
      {"/f.log", "File exists \\(os error 17\\)"},
  };
  // For "/sub/f.log" the parent is "file/sub", which doesn't exist, so ENOTDIR (20) is kept. For
  // "/f.log" the parent is the regular file itself; it exists, and create_directories turns the
  // error into EEXIST (17).
  for (const auto& [below, error] : cases) {
    SCOPED_TRACE(below);
    EXPECT_EXIT(open_log_file(blocker + below),
                ::testing::ExitedWithCode(kAbnormalExitStatus),
                std::string("^thread 'main' panicked at 'initializing rolling "
                            "file appender failed: failed to create log "
                            "directory: ") +
                    error +
                    "': src/bin/velk_check_time/log/setup\\.cc:[0-9]+\n$");
  }
}

TEST(SetupDeathTest, AFileThatCannotBeOpenedTerminatesAbnormally) {
  TempDir dir;
  // The path is itself a directory, so opening it for writing fails with EISDIR both times,
  // although its parent is there.
  ASSERT_EQ(::mkdir((dir.path + "/taken").c_str(), 0777), 0);
  EXPECT_EXIT(open_log_file(dir.path + "/taken"),
              ::testing::ExitedWithCode(kAbnormalExitStatus),
              "^thread 'main' panicked at 'initializing rolling file appender "
              "failed: failed to create log file: Is a directory \\(os error "
              "21\\)': src/bin/velk_check_time/log/setup\\.cc:[0-9]+\n$");
}

}  // namespace
}  // namespace velk::log
