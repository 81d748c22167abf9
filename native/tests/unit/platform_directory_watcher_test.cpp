#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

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
  // True once `times` Create events name `path`.
  bool wait_created(const fs::path& path, std::size_t times = 1) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(60), [&] {
      std::size_t n = 0;
      for (const auto& notice : m_notices) {
        const auto* e = std::get_if<WatchEvent>(&notice);
        if (e != nullptr && e->kind == WatchEventKind::Create && e->paths == std::vector<fs::path>{path}) ++n;
      }
      return n >= times;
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

// Permission bits bind a root process only without these two capabilities.
// Capabilities belong to the thread, and a thread started meanwhile (the
// watcher's) keeps the set it started with.
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() { m_changed = set(false); }
  ~WithoutPermissionOverride() {
    if (m_changed) set(true);
  }

 private:
  static bool set(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      const std::uint32_t bit = 1u << (cap % 32);
      if (on) {
        data[cap / 32].effective |= bit & data[cap / 32].permitted;
      } else {
        data[cap / 32].effective &= ~bit;
      }
    }
    return ::syscall(SYS_capset, &header, data) == 0;
  }
  bool m_changed = false;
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

TEST(DirectoryWatcher, ASubDirectoryThatBecomesReadableIsWatched) {
  test::TempDir t;
  fs::create_directories(t / "root/locked");
  fs::permissions(t / "root/locked", fs::perms::none);
  Recorder r;
  std::unique_ptr<DirectoryWatcher> w;
  {
    const WithoutPermissionOverride plain_permissions;
    // Not access(2): for root it checks with every capability it may hold.
    if (const int fd = ::open((t / "root/locked").c_str(), O_RDONLY | O_DIRECTORY); fd >= 0) {
      ::close(fd);
      fs::permissions(t / "root/locked", fs::perms::owner_all);
      GTEST_SKIP() << "permission bits do not bind this process";
    }
    w = make(r);
    ASSERT_EQ(w->watch_recursive(t / "root").outcome, WatchRegistration::Outcome::Watched);
  }
  fs::permissions(t / "root/locked", fs::perms::owner_all);
  ASSERT_TRUE(r.wait_path(t / "root/locked"));
  test::write_file(t / "root/locked/a.mp3", 1);
  EXPECT_TRUE(r.wait_path(t / "root/locked/a.mp3"));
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

// A registered directory that loses its watch, or was never there, is
// watched again once a directory is at its path: reported as created, and
// its new files are seen. Its parent is not watched, so nothing else tells.
TEST(DirectoryWatcher, RegisteredDirectoriesThatComeBackAreWatchedAgain) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& root, const fs::path& scratch)> lose, bring_back;
  } cases[] = {
      {"renamed away and back", [](auto& root, auto& s) { fs::rename(root, s / "away"); },
       [](auto& root, auto& s) { fs::rename(s / "away", root); }},
      {"deleted and made again", [](auto& root, auto&) { fs::remove_all(root); },
       [](auto& root, auto&) { fs::create_directory(root); }},
      {"another directory moved into its place",
       [](auto& root, auto& s) {
         fs::create_directories(s / "other/sub");
         fs::rename(root, s / "away");
       },
       [](auto& root, auto& s) { fs::rename(s / "other", root); }},
      {"a directory above it renamed away and back", [](auto&, auto& s) { fs::rename(s / "up", s / "up-away"); },
       [](auto&, auto& s) { fs::rename(s / "up-away", s / "up"); }},
      {"missing when registered", [](auto& root, auto&) { fs::remove_all(root); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir t;
    const fs::path root = t / "up/music";
    fs::create_directories(root / "sub");
    Recorder r;
    auto w = make(r, {.root_check_interval = std::chrono::milliseconds(20)});
    if (c.bring_back) {
      ASSERT_EQ(w->watch_recursive(root).outcome, WatchRegistration::Outcome::Watched);
      c.lose(root, t.path());
      ASSERT_TRUE(r.wait_path(root));  // the loss itself is reported, one way or another
      c.bring_back(root, t.path());
    } else {
      c.lose(root, t.path());
      EXPECT_EQ(w->watch_recursive(root).outcome, WatchRegistration::Outcome::Failed);
      fs::create_directory(root);
    }
    // Watched with what it holds by the time it is reported.
    ASSERT_TRUE(r.wait_created(root));
    test::write_file(root / "x.mp3", 1);
    EXPECT_TRUE(r.wait_path(root / "x.mp3"));
    if (fs::exists(root / "sub")) {
      test::write_file(root / "sub/y.mp3", 1);
      EXPECT_TRUE(r.wait_path(root / "sub/y.mp3"));
    }
  }
}

// A file system unmounted from the registered directory and mounted there
// again: no notification tells of the mount, the directory at the path
// changes all the same. Needs the privilege to mount.
TEST(DirectoryWatcher, RegisteredDirectoryRemountedIsWatchedAgain) {
  test::TempDir t;
  const fs::path disk = t / "disk", root = t / "music";
  fs::create_directories(disk);
  fs::create_directories(root);
  if (::mount(disk.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "bind mounts need privileges this test does not have";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{root};
  Recorder r;
  auto w = make(r, {.root_check_interval = std::chrono::milliseconds(20)});
  ASSERT_EQ(w->watch_recursive(root).outcome, WatchRegistration::Outcome::Watched);
  test::write_file(root / "a.mp3", 1);
  ASSERT_TRUE(r.wait_path(root / "a.mp3"));

  ASSERT_EQ(::umount2(root.c_str(), 0), 0);
  ASSERT_TRUE(r.wait_created(root));  // the empty directory below the mount
  ASSERT_EQ(::mount(disk.c_str(), root.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_TRUE(r.wait_created(root, 2));
  test::write_file(root / "b.mp3", 1);
  EXPECT_TRUE(r.wait_path(root / "b.mp3"));
}
