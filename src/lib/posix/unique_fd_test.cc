// SPDX-License-Identifier: Apache-2.0
#include "posix/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include <gtest/gtest.h>

namespace velk {
namespace {

// Checks ownership against the kernel's descriptor table: F_GETFD fails once a number is closed,
// so the tests see real closes that get() alone cannot show.
bool fd_is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, MoveHandsOverAndAssignmentClosesTheOldOne) {
  int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  {
    UniqueFd first(a);
    UniqueFd moved(std::move(first));
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(moved.get(), a);
    // The temporary gives up b and holds -1, so its own destruction closes nothing; the assignment
    // itself closes a.
    moved = UniqueFd(b);
    EXPECT_FALSE(fd_is_open(a));
    EXPECT_EQ(moved.get(), b);
    EXPECT_TRUE(fd_is_open(b));
  }
  EXPECT_FALSE(fd_is_open(b));
}

TEST(UniqueFdTest, ReleaseGivesUpOwnership) {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    UniqueFd owner(fd);
    EXPECT_EQ(owner.release(), fd);
    EXPECT_EQ(owner.get(), -1);
  }
  EXPECT_TRUE(fd_is_open(fd));
  ::close(fd);
}

}  // namespace
}  // namespace velk
