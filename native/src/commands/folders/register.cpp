/*
 * Binds the folder_sync command names the page calls to the functions that carry them out. Each
 * handler fetches the shared FolderSyncState and its named arguments from the Call, and the first
 * one that can't be had ends the command with its error before anything is changed. Most results
 * are JSON and pass through answer(); reading a file and reporting an import build their replies
 * differently.
 */
#include "app/command_modules.hpp"
#include "app/dispatcher.hpp"
#include "commands/folders/folder_commands.hpp"
#include "commands/folders/handoff_commands.hpp"
#include "commands/folders/synced_files.hpp"

namespace sonvex::commands::folders {
namespace {

using app::Call;
using app::CommandResult;
using app::json;
using app::Reply;
using app::Runs;

// Hands an error on as it is and wraps a value in a Reply. Both are moved out of `r`, which is why
// it is taken by value.
CommandResult answer(Result<json> r) {
  if (!r) return std::move(r).take_error();
  return Reply(std::move(r).value());
}

}  // namespace

// Inputs are taken in the order the dispatcher documents: the state first,
// then the page's arguments in declared order.
void register_commands(app::CommandTable& table) {
  table.add("folder_sync_start", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<FolderSyncState>());
    SONVEX_TRY(user, c.text("userId"));
    return answer(folder_sync_start(c.app(), *state, user));
  });
  // Takes no userId: it ends whichever account's sync is running.
  table.add("folder_sync_stop", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<FolderSyncState>());
    return answer(folder_sync_stop(*state));
  });
  table.add("folder_sync_list", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<FolderSyncState>());
    SONVEX_TRY(user, c.text("userId"));
    return answer(folder_sync_list(*state, user));
  });
  table.add("folder_sync_add", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<FolderSyncState>());
    SONVEX_TRY(user, c.text("userId"));
    SONVEX_TRY(path, c.text("path"));
    // When false, the audio files already in the folder are recorded as skipped, and only later
    // arrivals become candidates.
    SONVEX_TRY(import_existing, c.flag("importExisting"));
    return answer(folder_sync_add(c.app(), *state, user, path, import_existing));
  });
  table.add("folder_sync_remove", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<FolderSyncState>());
    SONVEX_TRY(user, c.text("userId"));
    SONVEX_TRY(path, c.text("path"));
    return answer(folder_sync_remove(c.app(), *state, user, path));
  });
  // Gets no app handle because a preview saves nothing; the folder is added only by
  // folder_sync_add.
  table.add("folder_sync_preview", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<FolderSyncState>());
    SONVEX_TRY(user, c.text("userId"));
    SONVEX_TRY(path, c.text("path"));
    return answer(folder_sync_preview(*state, user, path));
  });
  table.add("folder_sync_local_files", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<FolderSyncState>());
    SONVEX_TRY(user, c.text("userId"));
    return answer(folder_sync_local_files(*state, user));
  });
  table.add("folder_sync_imported", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<FolderSyncState>());
    SONVEX_TRY(user, c.text("userId"));
    return answer(folder_sync_imported(*state, user));
  });
  table.add("folder_sync_approve", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<FolderSyncState>());
    SONVEX_TRY(user, c.text("userId"));
    return answer(folder_sync_approve(*state, user));
  });
  table.add("folder_sync_skip", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<FolderSyncState>());
    SONVEX_TRY(user, c.text("userId"));
    // The file the page is still busy with. When absent, every file in flight is skipped too.
    SONVEX_TRY(current, c.optional_text("current"));
    return answer(folder_sync_skip(c.app(), *state, user, current));
  });
  // Needs no userId, since only a path in flight for the running account is served. The function
  // already returns a CommandResult holding raw bytes, so answer() is not used.
  table.add("folder_sync_read", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<FolderSyncState>());
    SONVEX_TRY(path, c.text("path"));
    return folder_sync_read(*state, path);
  });
  table.add("folder_sync_done", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<FolderSyncState>());
    SONVEX_TRY(user, c.text("userId"));
    SONVEX_TRY(path, c.text("path"));
    // The size stored with the import is the one the page reports here; the file is not measured
    // again.
    SONVEX_TRY(size, c.u64("size"));
    // Its absence tells record_import that the file was not imported, so it is only taken out of
    // flight.
    SONVEX_TRY(track_id, c.optional_text("trackId"));
    auto done = record_import(c.app(), *state, user, path, size, track_id);
    // record_import returns a Status with no value to wrap, so success is answered with an
    // explicit null.
    if (!done) return std::move(done).take_error();
    return Reply::null();
  });
  table.add("folder_sync_forget", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<FolderSyncState>());
    SONVEX_TRY(user, c.text("userId"));
    // Takes a list so that many imports can be turned into skips with a single save.
    SONVEX_TRY(paths, c.texts("paths"));
    return answer(folder_sync_forget(c.app(), *state, user, paths));
  });
}

}  // namespace sonvex::commands::folders
