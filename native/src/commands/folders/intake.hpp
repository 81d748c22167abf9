#pragma once
// How changed files become import candidates: the one live watcher over the
// running account's folders, its handler, and the checks a file passes
// before it enters `pending`.

#include <filesystem>
#include <optional>
#include <string>

#include "commands/folders/state.hpp"
#include "platform/directory_watcher.hpp"

namespace sonvex::commands::folders {

// What a folder command answers when the system's limit on watches left
// part of the folders unwatched. The watcher still runs over the rest, and
// the files already there were queued by the walk.
inline constexpr const char* kWatchLimit =
    "Some folders can't be watched for new files: the system's limit on watched folders was reached";

struct WatcherStart {
  bool running = false;                // a watcher runs (or none was needed)
  std::optional<std::string> problem;  // the message for the page, if any
};

// Replaces the live watcher by one over the running Config's folders. Takes
// the `running` lock and the watcher slot's lock, never both; the caller
// holds neither.
WatcherStart start_watcher(FolderSyncState& state);

// The watcher's handler.
void on_watch_event(SharedSync& running, const platform::WatchNotice& notice);

// Puts `path` into `pending` (or refreshes its size there) when it is an
// audio file below a listed folder, not yet decided on, queued or in
// flight, and a regular file that the path reaches through no link (see
// regular_file_size). The caller holds the lock.
void consider_file(RunningSync& sync, const std::filesystem::path& path, Instant now);

// consider_file for every audio file below `dir`. The caller holds the lock.
void queue_folder_files(RunningSync& sync, const std::filesystem::path& dir, Instant now);

}  // namespace sonvex::commands::folders
