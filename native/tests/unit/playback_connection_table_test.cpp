// The endpoint's table of connections on its own, with socket pairs standing
// in for accepted connections: who gives way at the cap, and what a new
// connection meets while those shut down to make room have not left yet.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "playback/connection_table.hpp"

using namespace sonvex::playback;
using namespace std::chrono_literals;

namespace {

// One end for the table, the other kept here to see the shutdown.
struct Pair {
  int ours = -1;
  int theirs = -1;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      ours = fds[0];
      theirs = fds[1];
    }
  }
  ~Pair() {
    if (ours >= 0) ::close(ours);
  }
  // Whether the table's end was shut down (the end of the stream here).
  bool shut() const {
    char c;
    return ::recv(ours, &c, 1, MSG_DONTWAIT) == 0;
  }
};

}  // namespace

TEST(ConnectionTable, ANewConnectionWaitsForThoseShutDownToLeave) {
  auto table = std::make_shared<ConnectionTable>(1);
  const auto t0 = ConnectionTable::Clock::now();
  Pair a, b, c;
  ASSERT_GE(a.theirs, 0);
  ASSERT_GE(b.theirs, 0);
  ASSERT_GE(c.theirs, 0);

  auto first = table->admit(a.theirs, t0);
  ASSERT_TRUE(first);
  // At the cap: the idle one gives way, but its thread (here: this test's
  // share of its place) has not ended yet.
  auto second = table->admit(b.theirs, t0 + 1s);
  ASSERT_TRUE(second);
  EXPECT_TRUE(a.shut());
  EXPECT_FALSE(first->set_busy());
  EXPECT_EQ(table->size(), 2u);

  // A third comes while the first is still leaving: it is not refused for
  // that, it is taken once the first has gone.
  auto third = std::async(std::launch::async, [&] { return table->admit(c.theirs, t0 + 2s); });
  // Whether or not the admission is waiting yet, the first then leaves.
  std::this_thread::sleep_for(50ms);
  first.reset();
  auto place = third.get();
  ASSERT_TRUE(place) << "the new connection was closed while the old one was leaving";
  EXPECT_TRUE(b.shut());  // the second, now idle the longest, made room
  EXPECT_FALSE(c.shut());
  EXPECT_TRUE(place->set_busy());
}

TEST(ConnectionTable, AtTheCapTheOneWithoutProgressTheLongestGivesWayBusyOrNot) {
  auto table = std::make_shared<ConnectionTable>(2);
  const auto t0 = ConnectionTable::Clock::now() - 1h;
  Pair a, b, c, d;
  ASSERT_GE(d.theirs, 0);

  auto stalled = table->admit(a.theirs, t0);
  auto waiting = table->admit(b.theirs, t0 + 1s);
  ASSERT_TRUE(stalled && waiting);
  // Answering since it came, and not one byte moved since.
  EXPECT_TRUE(stalled->set_busy());
  auto player = table->admit(c.theirs, t0 + 2s);
  ASSERT_TRUE(player) << "a connection that moves nothing kept the new one out";
  EXPECT_TRUE(a.shut());
  EXPECT_FALSE(b.shut());
  EXPECT_FALSE(stalled->set_busy());
  stalled.reset();

  // A busy answer that keeps moving stays; the idle one goes.
  EXPECT_TRUE(player->set_busy());
  const char byte = 'x';
  ASSERT_EQ(player->socket().write_some(boost::asio::buffer(&byte, 1)), 1u);
  auto next = table->admit(d.theirs, t0 + 3s);
  ASSERT_TRUE(next);
  EXPECT_TRUE(b.shut());
  EXPECT_FALSE(c.shut());
}
