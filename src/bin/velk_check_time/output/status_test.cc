// SPDX-License-Identifier: Apache-2.0
#include "output/status.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

// Runs one table of the four results through the exit code, the status line and the real process
// exit, so a new Status needs a row here.
struct StatusCase {
  Status status;
  int exit_code;
  const char* line;
};

const StatusCase kCases[] = {
    {Status::Ok, 0, "OK: text"},
    {Status::Warning, 1, "WARNING: text"},
    {Status::Critical, 2, "CRITICAL: text"},
    {Status::Unknown, 3, "UNKNOWN: text"},
};

TEST(Status, ExitCodesAndLines) {
  for (const StatusCase& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(exit_code(c.status), c.exit_code);
    EXPECT_EQ(status_text(c.status, "text"), c.line);
  }
}

// exit_with does not return, so each exit runs in a child process; the empty pattern accepts any
// error output.
TEST(StatusDeathTest, ExitWithEndsWithTheExitCode) {
  for (const StatusCase& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EXIT(exit_with(c.status), ::testing::ExitedWithCode(c.exit_code),
                "");
  }
}

}  // namespace
}  // namespace velk
