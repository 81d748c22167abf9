#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/unique_fd.hpp"

using sonvex::platform::UniqueFd;

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
};

}  // namespace

// Each descriptor is closed once, by its last owner, and never while an
// owner still holds it.
TEST(UniqueFd, TheLastOwnerClosesTheDescriptorOnce) {
  Pipe p;
  ASSERT_GE(p.read_end, 0);
  {
    UniqueFd first(p.read_end);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), p.read_end);
    { UniqueFd moved_from(std::move(first)); }
    EXPECT_TRUE(is_open(p.read_end));

    // Assigning over an owner closes what it held before.
    UniqueFd other(p.write_end);
    other = std::move(second);
    EXPECT_FALSE(is_open(p.write_end));
    EXPECT_TRUE(is_open(p.read_end));
    EXPECT_EQ(other.get(), p.read_end);
  }
  EXPECT_FALSE(is_open(p.read_end));

  // Released, it is the caller's again; reset closes the old one.
  Pipe q;
  ASSERT_GE(q.read_end, 0);
  int given_back = -1;
  {
    UniqueFd held(q.read_end);
    given_back = held.release();
    EXPECT_FALSE(held);
    UniqueFd replaced(q.write_end);
    replaced.reset();
    EXPECT_FALSE(is_open(q.write_end));
  }
  EXPECT_EQ(given_back, q.read_end);
  EXPECT_TRUE(is_open(q.read_end));
  ::close(q.read_end);
}

TEST(UniqueFd, CloseReportsTheFailureOfTheClose) {
  Pipe p;
  ASSERT_GE(p.read_end, 0);
  UniqueFd good(p.read_end);
  EXPECT_EQ(good.close(), 0);
  EXPECT_FALSE(good);
  EXPECT_FALSE(is_open(p.read_end));
  EXPECT_EQ(good.close(), 0);  // nothing held: nothing to fail

  // A descriptor someone else already closed: the close fails and says so.
  UniqueFd stale(p.write_end);
  ASSERT_EQ(::close(p.write_end), 0);
  EXPECT_EQ(stale.close(), EBADF);
  EXPECT_FALSE(stale);
}
