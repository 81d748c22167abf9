#pragma once
// A recursive directory watcher over inotify. Every directory below a
// registered one gets a watch of its own, also directories created or moved
// in later; the handler runs on the watcher's own thread, once per
// notification; stop() ends every watch and waits for that thread.
//
// Notifications the system could not keep are not lost silently: a queue
// overflow rebuilds the watches and reports an Overflow error naming the
// registered directories, and a directory left unwatched because the
// system's limit on watches was reached is reported as WatchLimit, so the
// caller can rescan what it may have missed.
//
// The registered directories are looked at once a second (see Options).
// One that lost its watch (moved away, deleted, unmounted), whose path came
// to lead to another directory (one moved or mounted in its place) or to
// none for a while (a directory above it renamed), or that was missing when
// it was registered, is watched again as soon as a directory is at its
// path, and reported then as a Create event for that path so that the
// caller rescans it. A path found leading to no directory is reported once
// as a Remove event.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace sonvex::platform {

enum class WatchEventKind { Any, Access, Create, Modify, Remove, Other };

struct WatchEvent {
  WatchEventKind kind;
  std::vector<std::filesystem::path> paths;  // absolute, below a registered directory
};

enum class WatchErrorKind {
  Overflow,    // notifications were dropped; `paths` are the registered directories
  WatchLimit,  // `paths` could not be watched: the system's limit was reached
  Failure,     // the notifications could not be read any more
};

struct WatchError {
  WatchErrorKind kind;
  std::string message;
  std::vector<std::filesystem::path> paths;
};

using WatchNotice = std::variant<WatchEvent, WatchError>;
using WatchHandler = std::function<void(const WatchNotice&)>;

struct WatchRegistration {
  enum class Outcome {
    Watched,       // the whole tree is watched
    LimitReached,  // part of the tree is watched; the system's limit stopped the rest
    Failed,        // nothing is watched (missing, not a directory, no access)
  };
  Outcome outcome = Outcome::Watched;
  std::string message;  // for LimitReached and Failed
};

class DirectoryWatcher {
 public:
  struct Options {
    // At most this many watches (0: only the system's limit). Reaching it
    // behaves as reaching the system's limit.
    std::size_t max_watches = 0;
    // How often the registered directories are looked at for one to watch
    // again.
    std::chrono::milliseconds root_check_interval{1000};
  };

  // Starts the watcher's thread. Fails with the system's error text.
  static Result<std::unique_ptr<DirectoryWatcher>> create(WatchHandler handler, Options options);
  static Result<std::unique_ptr<DirectoryWatcher>> create(WatchHandler handler) {
    return create(std::move(handler), Options{});
  }

  ~DirectoryWatcher();  // stops
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  // Watches `dir` (links followed) and every directory below it (links not
  // followed, hidden ones included). Safe while the watcher runs. When it
  // fails, `dir` stays registered and is watched once it can be.
  WatchRegistration watch_recursive(const std::filesystem::path& dir);

  // Ends every watch; after it returns the handler is not called again.
  // Called from the handler itself it does not wait for the thread.
  void stop();

 private:
  struct Impl;
  explicit DirectoryWatcher(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
  std::shared_ptr<Impl> m_impl;
};

}  // namespace sonvex::platform
