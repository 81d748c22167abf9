#pragma once
// Finding the original file of an imported track again. The playback server
// and the web copy call find_synced_file for a track whose source is
// "synced":
//
//   auto state = app.state<commands::folders::FolderSyncState>();
//   auto original = commands::folders::find_synced_file(state->running, user_id, track_id);
//
// It takes the running sync's lock, so it may run on any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/folders/state.hpp"

namespace sonvex::commands::folders {

// The path recorded for the track at import, when folder sync runs for
// exactly this user id and the file is there with the size recorded at
// import, as a regular file reached through no link; with what was found
// there (device, inode, size), the file a reader must open. Nothing
// otherwise; it never says why.
struct SyncedOriginal {
  std::filesystem::path path;
  platform::FileInfo info;
};
std::optional<SyncedOriginal> find_synced_file(const Running& running, std::string_view user_id,
                                               std::string_view track_id);

// [{trackId, size}] of the tracks whose original is present and unchanged.
Result<app::json> folder_sync_local_files(FolderSyncState& state, const std::string& user_id);
// [{path, name, size, trackId}] of every imported file, present or not.
Result<app::json> folder_sync_imported(FolderSyncState& state, const std::string& user_id);

}  // namespace sonvex::commands::folders
