#include "commands/folders/intake.hpp"

#include <vector>

#include "platform/file_system.hpp"

namespace sonvex::commands::folders {
namespace {

namespace fs = std::filesystem;
using platform::FileKind;

bool under_listed_folder(const Config& config, const std::string& key) {
  for (const auto& f : config.folders) {
    if (path_within(key, f)) return true;
  }
  return false;
}

}  // namespace

void consider_file(RunningSync& sync, const fs::path& path, Instant now) {
  if (!is_audio_file(path)) return;
  const std::string key = path_key(path.native());
  if (!under_listed_folder(sync.config, key)) return;
  if (is_known(sync.config, key)) return;
  if (sync.in_flight.count(key) > 0 || sync.ready.count(key) > 0) return;
  const auto size = regular_file_size(path);
  if (!size) return;
  auto [it, inserted] = sync.pending.try_emplace(key, PendingFile{*size, now});
  if (!inserted && it->second.size != *size) it->second = PendingFile{*size, now};
}

void queue_folder_files(RunningSync& sync, const fs::path& dir, Instant now) {
  std::vector<FoundFile> files;
  collect_audio_files(dir, files);
  for (const auto& f : files) consider_file(sync, f.path, now);
}

void on_watch_event(SharedSync& running, const platform::WatchNotice& notice) {
  if (const auto* error = std::get_if<platform::WatchError>(&notice)) {
    // Dropped notifications or directories left unwatched: walk what may
    // have been missed, so that files that arrived meanwhile are not lost.
    if (error->kind == platform::WatchErrorKind::Failure) return;
    auto sync = running.lock();
    const Instant now = running.now();
    for (const auto& dir : error->paths) queue_folder_files(*sync, dir, now);
    return;
  }
  const auto& event = std::get<platform::WatchEvent>(notice);
  if (event.kind == platform::WatchEventKind::Access) return;
  auto sync = running.lock();
  const Instant now = running.now();
  for (const auto& path : event.paths) {
    // A link to a directory is not walked: what it leads to lies outside.
    auto info = platform::metadata(path, platform::Links::NoFollowAnywhere);
    if (info && info->kind == FileKind::Directory) {
      queue_folder_files(*sync, path, now);
    } else {
      consider_file(*sync, path, now);
    }
  }
}

WatcherStart start_watcher(FolderSyncState& state) {
  std::vector<std::string> folders;
  {
    auto sync = state.running->lock();
    folders = sync->config.folders;
  }
  // Stop the old one first, outside every lock: stopping waits for its
  // handler, which may be waiting for `running`.
  state.take_watcher().reset();
  if (folders.empty()) return {true, std::nullopt};

  auto created = platform::DirectoryWatcher::create(
      [running = state.running](const platform::WatchNotice& n) { on_watch_event(*running, n); },
      state.options().watcher);
  if (!created) return {false, created.error()};
  auto watcher = std::move(created).value();

  bool limit = false;
  for (const auto& f : folders) {
    // A folder that is missing or cannot be opened is watched once it is
    // back (the watcher reports it as created, and the handler walks it);
    // meanwhile its entry keeps the folder and its history.
    auto reg = watcher->watch_recursive(f);
    if (reg.outcome == platform::WatchRegistration::Outcome::LimitReached) limit = true;
  }
  state.put_watcher(std::move(watcher)).reset();
  if (limit) return {true, std::string(kWatchLimit)};
  return {true, std::nullopt};
}

}  // namespace sonvex::commands::folders
