#pragma once
// Finding the original file of an imported track again. The playback server
// and the web copy call find_synced_file for a track whose source is
// "synced":
//
//   auto state = app.state<commands::folders::FolderSyncState>();
//   auto file = commands::folders::find_synced_file(state->running, user_id, track_id);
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
// import, as a regular file reached through no link. Nothing otherwise; it
// never says why.
std::optional<std::filesystem::path> find_synced_file(const Running& running, std::string_view user_id,
                                                      std::string_view track_id);

// [{trackId, size}] of the tracks whose original is present and unchanged.
Result<app::json> folder_sync_local_files(FolderSyncState& state, const std::string& user_id);
// [{path, name, size, trackId}] of every imported file, present or not.
Result<app::json> folder_sync_imported(FolderSyncState& state, const std::string& user_id);

}  // namespace sonvex::commands::folders
