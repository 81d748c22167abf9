#pragma once
// The folder sync of the one account whose sync runs, shared by the
// folder-sync commands (main thread), the watcher's handler (its own thread)
// and the import worker; and that account's lasting state, the Config, kept
// in <app data dir>/folder-sync/<userId>.json.
//
// FolderSyncState has three locks: `running` (the shared RunningSync),
// the watcher slot and the worker flag. No code holds two of them at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "commands/folders/scan.hpp"
#include "commands/folders/sync_paths.hpp"
#include "common/result.hpp"
#include "platform/directory_watcher.hpp"
#include "platform/file_system.hpp"

namespace sonvex::commands::folders {

inline constexpr const char* kInvalidUser = "Invalid user";
inline constexpr const char* kNotRunning = "Folder sync isn't running for this account";

using Instant = std::chrono::steady_clock::time_point;
// The monotonic clock; tests give one they move by hand.
using Clock = std::function<Instant()>;

// The lasting per-account state. The maps are keyed by path text (or track
// id) and so held, and written, in ascending byte order.
struct Config {
  std::vector<std::string> folders;              // canonical folder texts, in the order added
  std::map<std::string, std::uint64_t> imported;  // path text -> size at import
  std::map<std::string, std::uint64_t> skipped;   // path text -> size
  std::map<std::string, std::string> tracks;      // track id -> path text

  bool operator==(const Config&) const = default;
};

struct PendingFile {
  std::uint64_t size;  // last size seen, bytes
  Instant changed_at;  // when that size was first seen
};

// A file as it was when it was released to the page: its size and which
// file it was (none when it could not be looked at then). A read hands out
// exactly that file at exactly that size, or nothing.
struct AnnouncedFile {
  std::uint64_t size = 0;
  std::optional<platform::FileInfo> identity;
};

// The queues are keyed by path_key(); see sync_paths.hpp.
struct RunningSync {
  std::optional<std::string> user;
  Config config;
  std::unordered_map<std::string, PendingFile> pending;
  std::map<std::string, std::uint64_t, PathOrder> ready;
  std::unordered_map<std::string, AnnouncedFile> in_flight;
  std::optional<std::uint64_t> confirm_outstanding;
  bool approved = false;
};

// One mutex around the RunningSync, and the clock every `changed_at` is read
// from.
class SharedSync {
 public:
  explicit SharedSync(Clock clock) : m_clock(std::move(clock)) {}

  // The RunningSync with its lock held for as long as this lives.
  class Locked {
   public:
    Locked(std::unique_lock<std::mutex> lock, RunningSync& sync) : m_lock(std::move(lock)), m_sync(&sync) {}
    RunningSync* operator->() const { return m_sync; }
    RunningSync& operator*() const { return *m_sync; }
    void unlock() { m_lock.unlock(); }

   private:
    std::unique_lock<std::mutex> m_lock;
    RunningSync* m_sync;
  };

  Locked lock() { return Locked(std::unique_lock(m_mutex), m_sync); }
  Instant now() const { return m_clock(); }

 private:
  const Clock m_clock;
  std::mutex m_mutex;
  RunningSync m_sync;  // guarded by m_mutex
};
using Running = std::shared_ptr<SharedSync>;

// Starts the import worker over `running`; false when it could not start.
using WorkerStarter = std::function<bool(const app::AppHandle&, const Running&)>;

struct FolderSyncOptions {
  Clock clock = [] { return std::chrono::steady_clock::now(); };
  // Empty: the real worker thread. Tests that drive the worker's cycles
  // themselves give their own.
  WorkerStarter start_worker;
  platform::DirectoryWatcher::Options watcher;
};

class FolderSyncState {
 public:
  explicit FolderSyncState(FolderSyncOptions options = {});
  ~FolderSyncState();
  FolderSyncState(const FolderSyncState&) = delete;
  FolderSyncState& operator=(const FolderSyncState&) = delete;

  const Running running;

  // The live watcher's slot: each call holds its lock only to swap.
  std::unique_ptr<platform::DirectoryWatcher> take_watcher();
  std::unique_ptr<platform::DirectoryWatcher> put_watcher(std::unique_ptr<platform::DirectoryWatcher> w);

  // Under the worker flag's lock: when the flag is clear, runs `start` and
  // sets the flag when it succeeded. True when the worker runs afterwards.
  bool start_worker_once(const std::function<bool()>& start);

  const FolderSyncOptions& options() const { return m_options; }

 private:
  const FolderSyncOptions m_options;
  std::mutex m_watcher_mutex;
  std::unique_ptr<platform::DirectoryWatcher> m_watcher;  // guarded by m_watcher_mutex
  std::mutex m_worker_mutex;
  bool m_worker_started = false;  // guarded by m_worker_mutex
};

// The account's state file, after checking the user id (non-empty, hex
// digits and "-" only) and creating the folder-sync directory.
Result<std::filesystem::path> state_file_path(const app::AppHandle& app, std::string_view user_id);

// The state file's content. Only a file that does not exist gives an empty
// Config; one that cannot be read or parsed fails with a message, so that it
// is never replaced by an empty one at the next save.
Result<Config> load_config(const std::filesystem::path& file);

// The Config of a state file's bytes; nothing when they are not a usable one.
std::optional<Config> parse_config(std::string_view bytes);

// Pretty JSON, two spaces per level, no line break after the final "}".
std::string serialize_config(const Config& config);

// Writes <userId>.json.<random>.tmp and renames it over <userId>.json.
Status save_config(const app::AppHandle& app, std::string_view user_id, const Config& config);

// Removes the temporary files of state-file writes that a program ending
// mid-way left behind, for start-up.
void remove_leftovers(const app::AppHandle& app);

// Already decided on: imported or skipped. A path that is not valid UTF-8 is
// always known, so it is never offered.
bool is_known(const Config& config, std::string_view path);

// Each file leaves in_flight and is recorded in skipped with its size.
void mark_skipped(RunningSync& sync, const std::vector<std::pair<std::string, std::uint64_t>>& files);

// The running sync, locked, when it runs for exactly this user id.
Result<SharedSync::Locked> lock_for_account(SharedSync& running, std::string_view user_id);

}  // namespace sonvex::commands::folders
