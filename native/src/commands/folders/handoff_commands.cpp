/*
 * Handles what the page does with files released to it: it approves or skips a batch, reads a
 * file's bytes, reports the outcome and turns imports into skips. An entry in in_flight ties the
 * steps together: folder_sync_read serves only files that have one, and record_import removes it.
 * Decisions end up in the Config's imported, skipped and tracks maps, which are saved while the
 * lock is held.
 */
#include "commands/folders/handoff_commands.hpp"

#include "commands/folders/intake.hpp"
#include "platform/file_system.hpp"

namespace sonvex::commands::folders {
namespace {

namespace fs = std::filesystem;
using platform::Links;

// Whether `path` or a directory on its way is a link (a failed read does
// not say whether a link was what it refused).
bool reached_through_link(const std::string& path) {
  // Walks up from the file to the root: for /music/a/song.mp3 it looks at that path, /music/a and
  // /music, and stops at /, which has no relative part. An entry that can't be read is passed
  // over.
  for (fs::path at = path_key(path); at.has_relative_path(); at = at.parent_path()) {
    auto info = platform::metadata(at, Links::NoFollow);
    if (info && info->kind == platform::FileKind::Symlink) return true;
  }
  return false;
}

}  // namespace

using app::json;

Result<json> folder_sync_approve(FolderSyncState& state, const std::string& user_id) {
  SONVEX_TRY(sync, lock_for_account(*state.running, user_id));
  sync->approved = true;
  sync->confirm_outstanding.reset();
  return json();
}

// Gives up everything queued or in flight, except the file named by `current`, which the page may
// still read and report because its in-flight entry stays.
Result<json> folder_sync_skip(const app::AppHandle& app, FolderSyncState& state, const std::string& user_id,
                              const std::optional<std::string>& current) {
  SONVEX_TRY(sync, lock_for_account(*state.running, user_id));
  std::vector<std::pair<std::string, std::uint64_t>> files;
  for (const auto& [path, size] : sync->ready) files.emplace_back(path, size);
  sync->ready.clear();
  for (const auto& [path, p] : sync->pending) files.emplace_back(path, p.size);
  sync->pending.clear();
  // in_flight is keyed by path_key, so the page's path is converted before comparing.
  const std::optional<std::string> keep = current ? std::optional(path_key(*current)) : std::nullopt;
  for (const auto& [path, _] : sync->in_flight) {
    if (keep && path == *keep) continue;
    auto info = platform::metadata(path);
    // A file that can no longer be looked up is still recorded as skipped, with size 0.
    files.emplace_back(path, info ? info->size : 0);
  }
  // Called after the loop because it takes files out of in_flight, which the loop is iterating
  // over.
  mark_skipped(*sync, files);
  sync->approved = false;
  sync->confirm_outstanding.reset();
  if (auto saved = save_config(app, user_id, sync->config); !saved) return fail(saved.error());
  return json();
}

app::CommandResult folder_sync_read(FolderSyncState& state, const std::string& path) {
  AnnouncedFile announced;
  {
    auto sync = state.running->lock();
    auto it = sync->in_flight.find(path_key(path));
    if (it == sync->in_flight.end()) return fail(kNotSyncedFile);
    // A copy, so that the lock is not held while a large file is read.
    announced = it->second;
  }
  // Exactly 524,288,000 bytes still passes. The cap also keeps the size + 1 below from
  // overflowing.
  if (announced.size > kMaxImportBytes) return fail(kTooLargeToImport);
  // One opened file is checked and read: a file swapped in or grown since
  // it was announced is never what the page gets.
  auto file = platform::RandomAccessFile::open(path, Links::NoFollowAnywhere);
  if (!file) {
    if (reached_through_link(path)) return fail(kLinkNotRead);
    return std::move(file).take_error();
  }
  auto info = file->info();
  if (!info) return std::move(info).take_error();
  // An entry announced without an identity can't be matched to the opened file and counts as
  // changed.
  bool unchanged = announced.identity && info->same_file(*announced.identity) && info->size == announced.size;
  Bytes bytes;
  if (unchanged) {
    // One byte more than announced tells a file that grew meanwhile.
    auto read = file->read_range(0, announced.size + 1);
    if (!read) return std::move(read).take_error();
    bytes = std::move(read).value();
    // For a file announced with 1000 bytes, 1001 are asked for and only an answer of exactly 1000
    // is accepted.
    unchanged = bytes.size() == announced.size;
  }
  if (!unchanged) {
    // Offered again once its size settles, as a file still being written is.
    auto sync = state.running->lock();
    // The entry may have gone while the lock was free, and then nothing is queued. Otherwise it is
    // erased first, since consider_file ignores files in flight.
    if (auto it = sync->in_flight.find(path_key(path)); it != sync->in_flight.end()) {
      sync->in_flight.erase(it);
      consider_file(*sync, path, state.running->now());
    }
    return fail(kFileChanged);
  }
  return app::Reply::bytes(std::move(bytes));
}

Status record_import(const app::AppHandle& app, FolderSyncState& state, const std::string& user_id,
                     const std::string& path, std::uint64_t size, const std::optional<std::string>& track_id) {
  SONVEX_TRY(sync, lock_for_account(*state.running, user_id));
  // A second report, or one that arrives after the sync was stopped, finds no entry and succeeds
  // without recording anything.
  if (sync->in_flight.erase(path_key(path)) == 0) return {};
  // Without a track id nothing was imported: the file leaves flight unrecorded and can be queued
  // again later.
  if (!track_id) return {};
  sync->config.imported[path] = size;
  sync->config.tracks[*track_id] = path;
  return save_config(app, user_id, sync->config);
}

Result<json> folder_sync_forget(const app::AppHandle& app, FolderSyncState& state, const std::string& user_id,
                                const std::vector<std::string>& paths) {
  SONVEX_TRY(sync, lock_for_account(*state.running, user_id));
  Config& c = sync->config;
  for (const auto& text : paths) {
    if (auto it = c.imported.find(text); it != c.imported.end()) {
      // Moving the entry to skipped, with its size, keeps the file known; merely erasing it would
      // let the next walk offer it again.
      c.skipped[text] = it->second;
      c.imported.erase(it);
    }
    // Runs even for a path that was not in imported, so no track is left pointing to it.
    std::erase_if(c.tracks, [&](const auto& t) { return t.second == text; });
  }
  if (auto saved = save_config(app, user_id, c); !saved) return fail(saved.error());
  return json();
}

}  // namespace sonvex::commands::folders
