#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "fs_test_util.hpp"
#include "platform/directory_watcher.hpp"

using namespace sonvex;
using namespace sonvex::platform;
namespace fs = std::filesystem;

namespace {

// Keeps everything the handler receives; tests wait for what they expect.
class Recorder {
 public:
  WatchHandler handler() {
    return [this](const WatchNotice& n) {
      std::unique_lock lock(m_mutex);
      ++m_entered;
      m_cv.notify_all();
      m_gate_cv.wait(lock, [&] { return m_gate_open; });
      m_notices.push_back(n);
      m_thread = std::this_thread::get_id();
      m_cv.notify_all();
    };
  }

  // True once some event names `path`.
  bool wait_path(const fs::path& path) {
    return wait([&](const WatchNotice& n) {
      const auto* e = std::get_if<WatchEvent>(&n);
      return e != nullptr && std::find(e->paths.begin(), e->paths.end(), path) != e->paths.end();
    });
  }
  bool wait_error(WatchErrorKind kind, std::vector<fs::path>* paths = nullptr) {
    return wait([&](const WatchNotice& n) {
      const auto* e = std::get_if<WatchError>(&n);
      if (e == nullptr || e->kind != kind) return false;
      if (paths != nullptr) *paths = e->paths;
      return true;
    });
  }

  // While closed, the handler blocks (the watcher's thread with it).
  void close_gate() {
    std::lock_guard lock(m_mutex);
    m_gate_open = false;
  }
  void open_gate() {
    std::lock_guard lock(m_mutex);
    m_gate_open = true;
    m_gate_cv.notify_all();
  }

  // Waits until the handler has been entered at least once.
  bool wait_entered() {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_entered > 0; });
  }

  std::size_t count() {
    std::lock_guard lock(m_mutex);
    return m_notices.size();
  }
  std::thread::id handler_thread() {
    std::lock_guard lock(m_mutex);
    return m_thread;
  }

 private:
  template <class Pred>
  bool wait(Pred pred) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& n : m_notices) {
        if (pred(n)) return true;
      }
      return false;
    });
  }

  std::mutex m_mutex;
  std::condition_variable m_cv, m_gate_cv;
  bool m_gate_open = true;
  std::size_t m_entered = 0;
  std::vector<WatchNotice> m_notices;
  std::thread::id m_thread;
};

std::unique_ptr<DirectoryWatcher> make(Recorder& r, DirectoryWatcher::Options o = {}) {
  auto w = DirectoryWatcher::create(r.handler(), o);
  if (!w) throw std::runtime_error(w.error());
  return std::move(w).value();
}

}  // namespace

TEST(DirectoryWatcher, WatchesDirectoriesCreatedOrMovedInLater) {
  test::TempDir t;
  fs::create_directories(t / "root/old");
  fs::create_directories(t / "outside/moved/inner");
  Recorder r;
  auto w = make(r);
  ASSERT_EQ(w->watch_recursive(t / "root").outcome, WatchRegistration::Outcome::Watched);

  // An existing sub-directory is watched.
  test::write_file(t / "root/old/a.mp3", 1);
  EXPECT_TRUE(r.wait_path(t / "root/old/a.mp3"));

  // A new one is watched by the time its creation is reported.
  fs::create_directory(t / "root/new");
  ASSERT_TRUE(r.wait_path(t / "root/new"));
  test::write_file(t / "root/new/b.mp3", 1);
  EXPECT_TRUE(r.wait_path(t / "root/new/b.mp3"));

  // A tree moved in from outside, down to its nested directories.
  fs::rename(t / "outside/moved", t / "root/moved");
  ASSERT_TRUE(r.wait_path(t / "root/moved"));
  test::write_file(t / "root/moved/inner/c.mp3", 1);
  EXPECT_TRUE(r.wait_path(t / "root/moved/inner/c.mp3"));

  // A directory renamed inside the tree reports under its new name.
  fs::rename(t / "root/old", t / "root/renamed");
  ASSERT_TRUE(r.wait_path(t / "root/renamed"));
  test::write_file(t / "root/renamed/d.mp3", 1);
  EXPECT_TRUE(r.wait_path(t / "root/renamed/d.mp3"));

  EXPECT_NE(r.handler_thread(), std::this_thread::get_id());
}

TEST(DirectoryWatcher, RegistrationFailures) {
  test::TempDir t;
  test::write_file(t / "file.mp3", 1);
  Recorder r;
  auto w = make(r);
  auto missing = w->watch_recursive(t / "missing");
  EXPECT_EQ(missing.outcome, WatchRegistration::Outcome::Failed);
  EXPECT_EQ(missing.message, "No such file or directory (os error 2)");
  auto file = w->watch_recursive(t / "file.mp3");
  EXPECT_EQ(file.outcome, WatchRegistration::Outcome::Failed);
  EXPECT_EQ(file.message, "Not a directory (os error 20)");
}

TEST(DirectoryWatcher, StopWaitsForABusyHandlerAndEndsTheNotifications) {
  test::TempDir t;
  Recorder r;
  auto w = make(r);
  ASSERT_EQ(w->watch_recursive(t.path()).outcome, WatchRegistration::Outcome::Watched);

  r.close_gate();
  test::write_file(t / "a.mp3", 1);
  ASSERT_TRUE(r.wait_entered());  // the handler now blocks in its first call
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    w->stop();
    stopped = true;
  });
  // stop() cannot return while the handler runs (the pause only gives a
  // stop that does not wait the chance to show), and does once it returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopped);
  r.open_gate();
  stopper.join();
  EXPECT_TRUE(stopped);

  const std::size_t after_stop = r.count();
  test::write_file(t / "b.mp3", 1);
  fs::create_directory(t / "sub");
  w.reset();
  EXPECT_EQ(r.count(), after_stop);
}

TEST(DirectoryWatcher, WatchLimitIsReported) {
  test::TempDir t;
  fs::create_directories(t / "root/a");
  fs::create_directories(t / "root/b");
  Recorder r;
  {
    // Registration: part of the tree fits.
    auto w = make(r, {.max_watches = 2});
    auto reg = w->watch_recursive(t / "root");
    EXPECT_EQ(reg.outcome, WatchRegistration::Outcome::LimitReached);
    EXPECT_EQ(reg.message, "The system's limit on watched folders was reached");
  }
  // Later: a new directory that finds no watch left is named in an error.
  fs::remove(t / "root/b");
  auto w = make(r, {.max_watches = 2});
  ASSERT_EQ(w->watch_recursive(t / "root").outcome, WatchRegistration::Outcome::Watched);
  fs::create_directory(t / "root/c");
  std::vector<fs::path> unwatched;
  ASSERT_TRUE(r.wait_error(WatchErrorKind::WatchLimit, &unwatched));
  EXPECT_EQ(unwatched, std::vector<fs::path>{t / "root/c"});
}

// While the handler blocks, more notifications arrive than the system
// queues; the watcher must say so instead of carrying on as if nothing
// was lost, and must still watch directories created meanwhile.
TEST(DirectoryWatcher, QueueOverflowIsReportedWithTheWatchedDirectories) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  if (!(limit_file >> limit) || limit > 65536) GTEST_SKIP() << "queue limit too large to fill in a test";
  test::TempDir t;
  Recorder r;
  auto w = make(r);
  ASSERT_EQ(w->watch_recursive(t.path()).outcome, WatchRegistration::Outcome::Watched);

  r.close_gate();
  test::write_file(t / "first", 0);
  // Each file gives a create and a close-after-write notification: twice
  // the queue's size, whatever the watcher read before its handler blocked.
  for (long i = 0; i < limit; ++i) test::write_file(t / ("f" + std::to_string(i)), 0);
  fs::create_directory(t / "during");
  r.open_gate();

  std::vector<fs::path> roots;
  ASSERT_TRUE(r.wait_error(WatchErrorKind::Overflow, &roots));
  EXPECT_EQ(roots, std::vector<fs::path>{t.path()});
  test::write_file(t / "during/x.mp3", 1);
  EXPECT_TRUE(r.wait_path(t / "during/x.mp3"));
}
