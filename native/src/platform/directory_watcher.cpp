#include "platform/directory_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/file_system.hpp"
#include "platform/io_error.hpp"

namespace sonvex::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

constexpr const char* kLimitText = "The system's limit on watched folders was reached";

// `path` is `dir` or lies below it (both built by joining names, so plain
// text comparison is exact).
bool is_within(const fs::path& path, const fs::path& dir) {
  const std::string& p = path.native();
  const std::string& d = dir.native();
  if (p.size() < d.size() || p.compare(0, d.size(), d) != 0) return false;
  if (p.size() == d.size()) return true;
  return d.back() == '/' || p[d.size()] == '/';
}

// The directory a path leads to (links followed), by device and inode;
// nothing, with errno set, when it leads to none.
std::optional<FileInfo> directory_at(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return std::nullopt;
  }
  FileInfo info;
  info.kind = FileKind::Directory;
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  return info;
}

WatchEventKind kind_of(std::uint32_t mask) {
  if (mask & IN_ACCESS) return WatchEventKind::Access;
  if (mask & (IN_CREATE | IN_MOVED_TO)) return WatchEventKind::Create;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) return WatchEventKind::Modify;
  if (mask & (IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVE_SELF)) return WatchEventKind::Remove;
  return WatchEventKind::Other;
}

}  // namespace

struct DirectoryWatcher::Impl {
  int inotify_fd = -1;
  int stop_fd = -1;
  WatchHandler handler;
  Options options;
  std::thread thread;
  std::thread::id thread_id;  // set before the thread runs any handler
  std::atomic<bool> stopping{false};
  std::mutex join_mutex;

  // A registered directory, and the watch it had when it was last watched.
  struct Root {
    fs::path path;
    int wd = -1;        // none while it is not watched
    FileInfo watched;   // the directory watched, by device and inode
    bool away = false;  // its path led to no directory at the last look
  };

  std::mutex mutex;  // guards the maps below; never held while the handler runs
  std::unordered_map<int, fs::path> paths_by_wd;
  std::vector<Root> roots;

  ~Impl() {
    // Only when the last reference went away on the watcher's own thread.
    if (thread.joinable()) thread.detach();
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  // --- watches (mutex held) ---

  enum class Added { Ok, Limit, Failed };

  Added add_watch(const fs::path& path, bool follow, int& error, int* wd_out) {
    if (options.max_watches != 0 && paths_by_wd.size() >= options.max_watches) {
      error = ENOSPC;
      return Added::Limit;
    }
    const std::uint32_t mask = kWatchMask | (follow ? 0 : IN_DONT_FOLLOW);
    const int wd = ::inotify_add_watch(inotify_fd, path.c_str(), mask);
    if (wd < 0) {
      error = errno;
      return error == ENOSPC ? Added::Limit : Added::Failed;
    }
    // The same directory reached a second way (a bind mount) keeps the path
    // it was first watched under.
    paths_by_wd.try_emplace(wd, path);
    if (wd_out != nullptr) *wd_out = wd;
    return Added::Ok;
  }

  // Watches `dir` and the directories below it. The walk never follows a
  // link and never re-enters a directory that is its own ancestor (bind
  // mounts), by device and inode. Stops at the first limit hit.
  Added add_tree(const fs::path& path, const Directory& dir, bool follow, std::vector<FileInfo>& ancestors,
                 int& error, int* wd_out = nullptr) {
    Added r = add_watch(path, follow, error, wd_out);
    if (r != Added::Ok) return r;
    ancestors.push_back(dir.info());
    Added out = Added::Ok;
    dir.for_each([&](const Directory::Entry& e) {
      if (out == Added::Limit || e.info.kind != FileKind::Directory) return;
      for (const auto& a : ancestors) {
        if (a.same_file(e.info)) return;
      }
      auto child = dir.open_child(e.name);
      if (!child) return;
      int child_error = 0;
      if (add_tree(path / e.name, *child, false, ancestors, child_error) == Added::Limit) {
        out = Added::Limit;
        error = child_error;
      }
    });
    ancestors.pop_back();
    return out;
  }

  // A directory that appeared below a watched one (created or moved in).
  // When the limit left part of it unwatched, it goes into `unwatched`.
  void add_new_directory(const fs::path& path, std::vector<fs::path>& unwatched) {
    auto dir = Directory::open(path, /*follow_links=*/false);
    if (!dir) return;  // gone again, or swapped for a link
    std::vector<FileInfo> ancestors;
    int error = 0;
    if (add_tree(path, *dir, false, ancestors, error) == Added::Limit) unwatched.push_back(path);
  }

  bool is_watched(const fs::path& path) const {
    for (const auto& [_, p] : paths_by_wd) {
      if (p == path) return true;
    }
    return false;
  }

  void remove_tree(const fs::path& path) {
    for (auto it = paths_by_wd.begin(); it != paths_by_wd.end();) {
      if (is_within(it->second, path)) {
        ::inotify_rm_watch(inotify_fd, it->first);
        it = paths_by_wd.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Watches a registered directory afresh, after dropping whatever is still
  // watched below its path. Failed leaves it unwatched, to be tried again.
  Added watch_root(Root& root, int& error) {
    remove_tree(root.path);
    root.wd = -1;
    // Taken first: should the path change while it is being watched, the
    // next look finds it changed and watches it again.
    auto at_path = directory_at(root.path);
    auto dir = at_path ? Directory::open(root.path) : nullptr;
    if (!dir) {
      error = errno;
      return Added::Failed;
    }
    root.watched = *at_path;
    root.away = false;
    std::vector<FileInfo> ancestors;
    return add_tree(root.path, *dir, true, ancestors, error, &root.wd);
  }

  // After an overflow nothing about the tree can be trusted: drop every
  // watch and watch the registered directories afresh.
  void rebuild(std::vector<fs::path>& unwatched) {
    for (const auto& [wd, _] : paths_by_wd) ::inotify_rm_watch(inotify_fd, wd);
    paths_by_wd.clear();
    for (auto& root : roots) {
      int error = 0;
      if (watch_root(root, error) == Added::Limit) unwatched.push_back(root.path);
    }
  }

  // The registered directories that are watched again: those whose watch is
  // gone (moved away, deleted, unmounted, never made), whose path leads to
  // another directory now (moved or mounted in its place; no notification
  // tells of a mount), or whose path led nowhere for a while (a directory
  // above it renamed away and back: its watch lived on, but what happened
  // meanwhile was reported under a path that named nothing). Each once a
  // directory is at the path; until then nothing changes: a folder that is
  // away is not a folder whose files were deleted. Those found away for the
  // first time go into `gone`.
  void rewatch_lost_roots(std::vector<fs::path>& gone, std::vector<fs::path>& back,
                          std::vector<fs::path>& unwatched) {
    for (auto& root : roots) {
      auto at_path = directory_at(root.path);
      if (!at_path) {
        if (!root.away) gone.push_back(root.path);
        root.away = true;
        continue;
      }
      auto it = paths_by_wd.find(root.wd);
      const bool watched = root.wd >= 0 && it != paths_by_wd.end() && it->second == root.path;
      if (watched && !root.away && at_path->same_file(root.watched)) continue;
      int error = 0;
      switch (watch_root(root, error)) {
        case Added::Ok:
          back.push_back(root.path);
          break;
        case Added::Limit:
          // Only when the directory itself got its watch: one the limit
          // left wholly unwatched is tried again at the next look, without
          // a rescan every time.
          if (root.wd >= 0) {
            back.push_back(root.path);
            unwatched.push_back(root.path);
          }
          break;
        case Added::Failed:
          break;
      }
    }
  }

  // --- the thread ---

  void deliver(const WatchNotice& n) {
    if (!stopping.load()) handler(n);
  }

  void handle(const struct inotify_event& e) {
    if (e.mask & IN_Q_OVERFLOW) {
      std::vector<fs::path> roots_copy, unwatched;
      {
        std::lock_guard lock(mutex);
        rebuild(unwatched);
        for (const auto& r : roots) roots_copy.push_back(r.path);
      }
      deliver(WatchError{WatchErrorKind::Overflow, "Some file-system notifications were lost", roots_copy});
      if (!unwatched.empty()) deliver(WatchError{WatchErrorKind::WatchLimit, kLimitText, unwatched});
      return;
    }
    fs::path dir;
    bool is_root = false;
    {
      std::lock_guard lock(mutex);
      auto it = paths_by_wd.find(e.wd);
      if (it == paths_by_wd.end()) return;  // a watch already dropped
      dir = it->second;
      if (e.mask & IN_IGNORED) {
        paths_by_wd.erase(it);
        return;
      }
      for (const auto& r : roots) is_root = is_root || r.path == dir;
    }
    const bool named = e.len > 0 && e.name[0] != '\0';
    const fs::path path = named ? dir / e.name : dir;
    std::vector<fs::path> unwatched;
    if (named && (e.mask & IN_ISDIR)) {
      std::lock_guard lock(mutex);
      // Moved away or renamed: its watches would report under the old name.
      if (e.mask & IN_MOVED_FROM) remove_tree(path);
      // Watched before anyone hears of it, so that nothing created inside
      // it from now on is missed; what was created before, the handler's
      // walk of the new directory finds.
      if (e.mask & (IN_CREATE | IN_MOVED_TO)) add_new_directory(path, unwatched);
      // A directory that could not be opened when its parent was watched
      // (no read permission) is watched once a change of its permissions
      // lets it be opened.
      if ((e.mask & IN_ATTRIB) && !is_watched(path)) add_new_directory(path, unwatched);
    }
    if (!named && is_root && (e.mask & IN_MOVE_SELF)) {
      // The registered directory itself was moved: its path names nothing
      // watched any more.
      std::lock_guard lock(mutex);
      remove_tree(dir);
    }
    deliver(WatchEvent{kind_of(e.mask), {path}});
    if (!unwatched.empty()) deliver(WatchError{WatchErrorKind::WatchLimit, kLimitText, unwatched});
  }

  // A registered directory back at its path is watched before anyone hears
  // of it, as a new directory is; one that left it is reported removed.
  void check_roots() {
    std::vector<fs::path> gone, back, unwatched;
    {
      std::lock_guard lock(mutex);
      rewatch_lost_roots(gone, back, unwatched);
    }
    for (const auto& path : gone) deliver(WatchEvent{WatchEventKind::Remove, {path}});
    for (const auto& path : back) deliver(WatchEvent{WatchEventKind::Create, {path}});
    if (!unwatched.empty()) deliver(WatchError{WatchErrorKind::WatchLimit, kLimitText, unwatched});
  }

  void run() {
    using Clock = std::chrono::steady_clock;
    alignas(struct inotify_event) char buf[64 * 1024];
    struct pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const auto interval = std::max(options.root_check_interval, std::chrono::milliseconds(1));
    auto next_check = Clock::now() + interval;
    while (!stopping.load()) {
      // Looked at between notifications too, however many arrive.
      if (Clock::now() >= next_check) {
        check_roots();
        next_check = Clock::now() + interval;
        continue;
      }
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_check - Clock::now());
      const int r = ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
      if (r < 0) {
        if (errno == EINTR) continue;
        deliver(WatchError{WatchErrorKind::Failure, IoError::last().text(), {}});
        return;
      }
      if (r == 0) continue;
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const ssize_t n = ::read(inotify_fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        deliver(WatchError{WatchErrorKind::Failure, IoError::last().text(), {}});
        return;
      }
      for (ssize_t off = 0; off < n && !stopping.load();) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buf + off);
        handle(*e);
        off += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      }
    }
  }

  void stop() {
    stopping.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(stop_fd, &one, sizeof one);
    // From the handler: the loop ends once the handler returns; whoever
    // owns the watcher joins it later.
    if (std::this_thread::get_id() == thread_id) return;
    {
      std::lock_guard join_lock(join_mutex);
      if (thread.joinable()) thread.join();
    }
    // Closing the instance ends every watch at once.
    std::lock_guard lock(mutex);
    paths_by_wd.clear();
    roots.clear();
    if (inotify_fd >= 0) ::close(inotify_fd);
    inotify_fd = -1;
  }
};

Result<std::unique_ptr<DirectoryWatcher>> DirectoryWatcher::create(WatchHandler handler, Options options) {
  auto impl = std::make_shared<Impl>();
  impl->handler = std::move(handler);
  impl->options = options;
  impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify_fd < 0) return fail(IoError::last().text());
  impl->stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl->stop_fd < 0) return fail(IoError::last().text());
  try {
    std::lock_guard lock(impl->mutex);  // the thread waits until thread_id is set
    impl->thread = std::thread([impl] {
      { std::lock_guard started(impl->mutex); }
      impl->run();
    });
    impl->thread_id = impl->thread.get_id();
  } catch (const std::system_error& e) {
    return fail(IoError::from_errno(e.code().value()).text());
  }
  return std::unique_ptr<DirectoryWatcher>(new DirectoryWatcher(std::move(impl)));
}

DirectoryWatcher::~DirectoryWatcher() { stop(); }

void DirectoryWatcher::stop() { m_impl->stop(); }

WatchRegistration DirectoryWatcher::watch_recursive(const std::filesystem::path& dir) {
  Impl& m = *m_impl;
  std::lock_guard lock(m.mutex);
  if (m.stopping.load()) return {WatchRegistration::Outcome::Failed, "The watcher has stopped"};
  auto root = std::find_if(m.roots.begin(), m.roots.end(), [&](const Impl::Root& r) { return r.path == dir; });
  if (root == m.roots.end()) root = m.roots.insert(m.roots.end(), Impl::Root{dir});
  int error = 0;
  switch (m.watch_root(*root, error)) {
    case Impl::Added::Ok:
      return {};
    case Impl::Added::Limit:
      return {WatchRegistration::Outcome::LimitReached, kLimitText};
    case Impl::Added::Failed:
      // Kept: a folder that is not there yet is watched once it is.
      return {WatchRegistration::Outcome::Failed, IoError::from_errno(error).text()};
  }
  return {};
}

}  // namespace sonvex::platform
