// One instance per user: the launch message, and claims against a running
// instance in the same process (flock() locks belong to open files, so a
// second open of the lock file stands in for a second process).

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "fs_test_util.hpp"
#include "platform/single_instance.hpp"

using namespace sonvex;
using namespace sonvex::platform;
using namespace std::chrono_literals;

TEST(LaunchMessage, CarriesTheDirectoryAndArgumentsIntact) {
  const Launch cases[] = {
      {"/home/u", {"/opt/sonvex/sonvex"}},
      {"/home/u/My Music", {"/opt/sonvex/sonvex", "sonvex://share/abc"}},
      {"", {"sonvex", "", "a b", "ünï\xff", "--flag=x"}},
  };
  for (const auto& c : cases) {
    auto wire = encode_launch(c);
    EXPECT_EQ(std::string(wire.begin(), wire.begin() + 4), "SVX1");
    EXPECT_EQ(decode_launch(wire), c);
  }
  auto wire = encode_launch({"/d", {"p", "x"}});
  // "SVX1" ‖ length 7 (little-endian) ‖ "/d\0p\0x\0"
  EXPECT_EQ(wire, (Bytes{'S', 'V', 'X', '1', 7, 0, 0, 0, '/', 'd', 0, 'p', 0, 'x', 0}));

  auto broken = [&](auto change) {
    Bytes b = wire;
    change(b);
    return decode_launch(b);
  };
  EXPECT_FALSE(broken([](Bytes& b) { b[0] = 'X'; }));           // another magic
  EXPECT_FALSE(broken([](Bytes& b) { b[4] = 8; }));             // length says more
  EXPECT_FALSE(broken([](Bytes& b) { b.push_back(0); }));       // trailing bytes
  EXPECT_FALSE(broken([](Bytes& b) { b.back() = 'y'; }));       // last field not ended
  EXPECT_FALSE(broken([](Bytes& b) { b.resize(8), b[4] = 0; })); // no working directory
  EXPECT_FALSE(decode_launch(Bytes{'S', 'V', 'X'}));
}

namespace {

class Collector {
 public:
  void add(Launch l) {
    std::lock_guard lock(m_mutex);
    m_got.push_back(std::move(l));
    m_cv.notify_all();
  }
  std::vector<Launch> wait_for(std::size_t n) {
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, 60s, [&] { return m_got.size() >= n; });
    return m_got;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Launch> m_got;
};

}  // namespace

TEST(SingleInstance, TheFirstClaimRunsAndLaterOnesHandOverTheirLaunch) {
  test::TempDir dir;
  const Launch first{"/a", {"sonvex"}};
  auto claim = claim_instance(dir.path(), first, 5s);
  ASSERT_TRUE(claim) << claim.error();
  ASSERT_TRUE(claim->primary);
  EXPECT_FALSE(claim->forwarded);

  Collector got;
  ASSERT_TRUE(claim->primary->listen([&](Launch l) { got.add(std::move(l)); }));
  const Launch second{"/home/u/Music", {"sonvex", "sonvex://share/abc"}};
  const Launch third{"/b", {"sonvex"}};
  for (const auto* l : {&second, &third}) {
    auto later = claim_instance(dir.path(), *l, 30s);
    ASSERT_TRUE(later) << later.error();
    EXPECT_FALSE(later->primary);
    EXPECT_TRUE(later->forwarded);
  }
  EXPECT_EQ(got.wait_for(2), (std::vector<Launch>{second, third}));

  // Once the running one is gone, its socket file is stale and the next
  // claim runs.
  claim->primary.reset();
  auto next = claim_instance(dir.path(), third, 5s);
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(next->primary);
}

TEST(SingleInstance, ARunningInstanceThatDoesNotAnswerFailsTheClaim) {
  test::TempDir dir;
  // Holds the lock, listens nowhere.
  const int held = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto claim = claim_instance(dir.path(), {"/", {"sonvex"}}, 300ms);
  EXPECT_EQ(claim.error(), "Another instance is running but did not answer.");
  ::close(held);
}

TEST(SingleInstance, TheDirectoryIsPrivateToTheUser) {
  test::TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  auto made = instance_directory("app.sonvex.test");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, dir / "app.sonvex.test");
  struct stat st{};
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Left open to others by someone else: not used.
  ::chmod(made->c_str(), 0777);
  EXPECT_FALSE(instance_directory("app.sonvex.test"));
  ::unsetenv("XDG_RUNTIME_DIR");
}
