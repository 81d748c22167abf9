#pragma once
// The import worker: once a second it settles the candidates in `pending`,
// moves files whose size has held for two seconds to `ready`, and releases
// them to the page one event per file, or asks first when six or more are
// ready or in flight together. One thread per process, never stopped.

#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "commands/folders/state.hpp"

namespace sonvex::commands::folders {

inline constexpr const char* kFileEvent = "folder-sync://file";
inline constexpr const char* kConfirmEvent = "folder-sync://confirm";

struct WorkerEvent {
  std::string name;
  app::json payload;
};

// One cycle without its sleep: the work under the lock, then the events to
// emit once the lock is released, in order.
std::vector<WorkerEvent> worker_cycle(SharedSync& running);

// Sleeps a second, runs a cycle, emits its events; for ever.
[[noreturn]] void folder_sync_watch_loop(app::AppHandle app, Running running);

// Starts folder_sync_watch_loop on a detached thread. False when the system
// refused the thread.
bool start_worker_thread(const app::AppHandle& app, const Running& running);

}  // namespace sonvex::commands::folders
