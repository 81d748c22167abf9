/*
 * Answers which imported tracks still have their original file, and lists the import records for
 * the page. find_synced_file follows track id to path to recorded size and compares that with the
 * disk; folder_sync_local_files runs it for each linked track. folder_sync_imported reads the
 * records alone and does not look at the disk.
 */
#include "commands/folders/synced_files.hpp"

#include <vector>

#include "app/call.hpp"
#include "commands/folders/scan.hpp"
#include "platform/file_system.hpp"

namespace sonvex::commands::folders {

using app::json;

std::optional<SyncedOriginal> find_synced_file(const Running& running, std::string_view user_id,
                                               std::string_view track_id) {
  if (!running) return std::nullopt;
  auto sync = running->lock();
  if (!sync->user || *sync->user != user_id) return std::nullopt;
  auto track = sync->config.tracks.find(std::string(track_id));
  if (track == sync->config.tracks.end()) return std::nullopt;
  // The path text links the two maps, so it must be byte for byte the same in both; a track
  // without an import record finds nothing.
  auto imported = sync->config.imported.find(track->second);
  if (imported == sync->config.imported.end()) return std::nullopt;
  // A file that became a link is moved or changed too.
  auto info = platform::metadata(imported->first, platform::Links::NoFollowAnywhere);
  if (!info || info->kind != platform::FileKind::Regular || info->size != imported->second) return std::nullopt;
  return SyncedOriginal{std::filesystem::path(imported->first), *info};
}

Result<json> folder_sync_local_files(FolderSyncState& state, const std::string& user_id) {
  std::vector<std::string> track_ids;
  {
    // The ids are copied and the lock dropped at the end of this block, because find_synced_file
    // locks the same mutex and would otherwise deadlock.
    SONVEX_TRY(sync, lock_for_account(*state.running, user_id));
    for (const auto& [id, _] : sync->config.tracks) track_ids.push_back(id);
  }
  json out = json::array();
  for (const auto& id : track_ids) {
    // The account is checked again for each id. If the sync stops or changes user midway, the
    // remaining tracks are left out and the call still succeeds.
    auto file = find_synced_file(state.running, user_id, id);
    if (!file) continue;
    const auto size = regular_file_size(file->path);
    if (!size) continue;
    out.push_back(json{{"trackId", id}, {"size", *size}});
  }
  return out;
}

Result<json> folder_sync_imported(FolderSyncState& state, const std::string& user_id) {
  SONVEX_TRY(sync, lock_for_account(*state.running, user_id));
  std::map<std::string, std::string> track_of;  // path text -> the greatest track id linking it
  // Ids come in ascending order and later ones overwrite: with "t1" and "t2" on one path, "t2"
  // stays.
  for (const auto& [id, path] : sync->config.tracks) track_of[path] = id;
  json out = json::array();
  for (const auto& [path, size] : sync->config.imported) {
    // An imported file that no track links to is still listed, with a null trackId.
    auto t = track_of.find(path);
    out.push_back(json{{"path", path},
                       {"name", last_component(path).value_or("")},
                       {"size", size},
                       {"trackId", t == track_of.end() ? json() : json(t->second)}});
  }
  return out;
}

}  // namespace sonvex::commands::folders
