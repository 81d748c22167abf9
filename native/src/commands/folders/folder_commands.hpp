#pragma once
// Starting and stopping an account's folder sync and managing its watched
// folders. Each answers JSON (null unless said) or a message.

#include <string>

#include "app/app_handle.hpp"
#include "commands/folders/state.hpp"

namespace sonvex::commands::folders {

Result<app::json> folder_sync_start(const app::AppHandle& app, FolderSyncState& state, const std::string& user_id);
Result<app::json> folder_sync_stop(FolderSyncState& state);
// [{path, name, exists}] in the order the folders were added.
Result<app::json> folder_sync_list(FolderSyncState& state, const std::string& user_id);
// {path, name, count, bytes} of the audio files that would be new.
Result<app::json> folder_sync_preview(FolderSyncState& state, const std::string& user_id, const std::string& path);
Result<app::json> folder_sync_add(const app::AppHandle& app, FolderSyncState& state, const std::string& user_id,
                                  const std::string& path, bool import_existing);
Result<app::json> folder_sync_remove(const app::AppHandle& app, FolderSyncState& state, const std::string& user_id,
                                     const std::string& path);

}  // namespace sonvex::commands::folders
