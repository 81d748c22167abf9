#pragma once
// The page's side of the import hand-off: answering a confirmation,
// reading an announced file, reporting its import, and turning imports
// back into skipped files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "app/call.hpp"
#include "commands/folders/state.hpp"

namespace sonvex::commands::folders {

inline constexpr const char* kNotSyncedFile = "Not a synced file";
inline constexpr const char* kLinkNotRead = "That file is now a link, which folder sync doesn't follow";
inline constexpr const char* kFileChanged =
    "The file changed after it was found. It will be synced once it stops changing.";
// The most the page imports, and so the most a read hands out.
inline constexpr std::uint64_t kMaxImportBytes = 524'288'000;
inline constexpr const char* kTooLargeToImport = "over 500 MB";

Result<app::json> folder_sync_approve(FolderSyncState& state, const std::string& user_id);
Result<app::json> folder_sync_skip(const app::AppHandle& app, FolderSyncState& state, const std::string& user_id,
                                   const std::optional<std::string>& current);
// The whole file, for a path released to the page and not yet done, as it
// was announced: a file that has another size now, or is another file, is
// refused and queued again. A file that became a link, or that the path
// reaches only through a linked directory, is not read: it may be anything
// outside the watched folder.
app::CommandResult folder_sync_read(FolderSyncState& state, const std::string& path);
Status record_import(const app::AppHandle& app, FolderSyncState& state, const std::string& user_id,
                     const std::string& path, std::uint64_t size, const std::optional<std::string>& track_id);
Result<app::json> folder_sync_forget(const app::AppHandle& app, FolderSyncState& state, const std::string& user_id,
                                     const std::vector<std::string>& paths);

}  // namespace sonvex::commands::folders
