/*
 * Starts and ends an account's folder sync and lists, previews, adds and removes its watched
 * folders. The commands share one RunningSync behind the lock of state.running, the same object
 * that the watcher's handler fills and the hand-off commands empty. Adding and removing save a
 * changed copy of the Config, then put it in place, then rebuild the watcher. start_watcher takes
 * that lock itself, so a command must end its locked block before calling it.
 */
#include "commands/folders/folder_commands.hpp"

#include <set>
#include <vector>

#include "commands/folders/intake.hpp"
#include "commands/folders/worker.hpp"
#include "common/utf8.hpp"
#include "app/call.hpp"
#include "platform/file_system.hpp"

namespace sonvex::commands::folders {
namespace {

namespace fs = std::filesystem;
using app::json;

}  // namespace

Result<json> folder_sync_start(const app::AppHandle& app, FolderSyncState& state, const std::string& user_id) {
  SONVEX_TRY(file, state_file_path(app, user_id));
  SONVEX_TRY(config, load_config(file));
  {
    auto sync = state.running->lock();
    // A repeated start for the same account takes over the freshly loaded Config but keeps its
    // queues, in-flight files and approval. Another account begins from an empty RunningSync, so
    // nothing queued for the previous one carries over.
    if (sync->user && *sync->user == user_id) {
      sync->config = std::move(config);
    } else {
      *sync = RunningSync{};
      sync->user = user_id;
      sync->config = std::move(config);
    }
    const Instant now = state.running->now();
    const std::vector<std::string> folders = sync->config.folders;
    // Finds files that arrived while no watcher ran. Walking again is harmless: consider_file
    // passes over files that are known, ready or in flight, and leaves a pending entry as it is
    // while its size is unchanged.
    for (const auto& f : folders) queue_folder_files(*sync, f, now);
  }
  WatcherStart watcher = start_watcher(state);
  if (!watcher.running) return fail(*watcher.problem);
  // The worker from the options is used when one is set, otherwise the regular thread.
  state.start_worker_once([&] {
    const auto& start = state.options().start_worker;
    return start ? start(app, state.running) : start_worker_thread(app, state.running);
  });
  // A problem with running still true means the watch limit was hit. The sync works for the other
  // folders, so the worker is started before the page gets the message.
  if (watcher.problem) return fail(*watcher.problem);
  return json();
}

Result<json> folder_sync_stop(FolderSyncState& state) {
  // Must come before the lock is taken: stopping the watcher waits for its handler, and a handler
  // waiting for this lock would never finish.
  state.take_watcher().reset();
  auto sync = state.running->lock();
  *sync = RunningSync{};
  return json();
}

Result<json> folder_sync_list(FolderSyncState& state, const std::string& user_id) {
  SONVEX_TRY(sync, lock_for_account(*state.running, user_id));
  json out = json::array();
  for (const auto& f : sync->config.folders) {
    auto info = platform::metadata(f);
    out.push_back(json{{"path", f},
                       {"name", last_component(f).value_or(f)},
                       {"exists", info.ok() && info->kind == platform::FileKind::Directory}});
  }
  return out;
}

Result<json> folder_sync_preview(FolderSyncState& state, const std::string& user_id, const std::string& path) {
  fs::path folder;
  std::set<std::string> known;
  {
    SONVEX_TRY(sync, lock_for_account(*state.running, user_id));
    SONVEX_TRY(canonical, check_new_folder(sync->config.folders, path));
    folder = std::move(canonical);
    // Copied out because the files are compared after the lock is released.
    for (const auto& [k, _] : sync->config.imported) known.insert(k);
    for (const auto& [k, _] : sync->config.skipped) known.insert(k);
  }
  // The walk may be long; it runs without the lock.
  std::vector<FoundFile> files;
  collect_audio_files(folder, files);
  std::uint64_t count = 0, bytes = 0;
  for (const auto& f : files) {
    // With five audio files, one of them imported earlier and one with a name that is not UTF-8,
    // the count is 3.
    if (!is_valid_utf8(f.path.native()) || known.count(f.path.native()) > 0) continue;
    ++count;
    bytes += f.size;
  }
  auto name = last_component(folder.native());
  return json{{"path", utf8_lossy(folder.native())},
              {"name", name && is_valid_utf8(*name) ? *name : std::string()},
              {"count", count},
              {"bytes", bytes}};
}

// Both commands change the running sync only once the state file holds the
// change: a save that fails (a full disk) leaves memory as it was, so that
// nothing is offered or listed that the next start would not know of.
Result<json> folder_sync_add(const app::AppHandle& app, FolderSyncState& state, const std::string& user_id,
                             const std::string& path, bool import_existing) {
  {
    SONVEX_TRY(sync, lock_for_account(*state.running, user_id));
    SONVEX_TRY(folder, check_new_folder(sync->config.folders, path));
    Config next = sync->config;
    // The new folder covers any listed folder inside it: adding /music to a list of /music/a and
    // /music/b leaves only /music.
    std::erase_if(next.folders, [&](const std::string& f) { return path_within(f, folder.native()); });
    next.folders.push_back(utf8_lossy(folder.native()));

    std::vector<FoundFile> files;
    collect_audio_files(folder, files);
    // Files already decided on keep their record, so adding a folder with import_existing off does
    // not turn an earlier import into a skip.
    std::erase_if(files, [&](const FoundFile& f) { return is_known(next, f.path.native()); });
    std::vector<std::pair<std::string, std::uint64_t>> skipped;
    if (!import_existing) {
      skipped.reserve(files.size());
      for (const auto& f : files) {
        skipped.emplace_back(f.path.native(), f.size);
        if (is_valid_utf8(f.path.native())) next.skipped[f.path.native()] = f.size;
      }
    }
    if (auto saved = save_config(app, user_id, next); !saved) return fail(saved.error());

    // Has to precede the loop below, since consider_file turns away a file under no folder listed
    // in sync->config.
    sync->config = std::move(next);
    if (import_existing) {
      // Approval belongs to the whole running sync, not just to this folder.
      sync->approved = true;
      const Instant now = state.running->now();
      for (const auto& f : files) consider_file(*sync, f.path, now);
    } else {
      mark_skipped(*sync, skipped);  // recorded already; this takes them out of flight
    }
  }
  // The folder is saved and listed by now, so a failure from here on reports the watching problem
  // and does not undo the addition.
  WatcherStart watcher = start_watcher(state);
  if (watcher.problem) return fail(*watcher.problem);
  return json();
}

Result<json> folder_sync_remove(const app::AppHandle& app, FolderSyncState& state, const std::string& user_id,
                                const std::string& path) {
  {
    SONVEX_TRY(sync, lock_for_account(*state.running, user_id));
    Config next = sync->config;
    // Matches the exact text that folder_sync_list returns. The imported and skipped records stay,
    // so adding the folder again later does not offer those files anew.
    std::erase(next.folders, path);
    if (auto saved = save_config(app, user_id, next); !saved) return fail(saved.error());
    sync->config = std::move(next);
    // Files in flight are left alone, so the page can still read and report what it was already
    // given.
    std::erase_if(sync->pending, [&](const auto& e) { return path_within(e.first, path); });
    std::erase_if(sync->ready, [&](const auto& e) { return path_within(e.first, path); });
  }
  WatcherStart watcher = start_watcher(state);
  if (watcher.problem) return fail(*watcher.problem);
  return json();
}

}  // namespace sonvex::commands::folders
