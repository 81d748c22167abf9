/*
 * Moves files from pending through ready to in_flight and tells the page about them. worker_cycle
 * does all queue work under one lock and returns the events; the loop emits them afterwards, so a
 * handler can take the lock itself. Files in ready either all go out in one cycle or all wait for
 * an answer.
 */
#include "commands/folders/worker.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "commands/folders/scan.hpp"
#include "platform/file_system.hpp"

namespace sonvex::commands::folders {
namespace {

using app::json;
constexpr auto kSettle = std::chrono::seconds(2);
constexpr std::uint64_t kConfirmAt = 6;

}  // namespace

std::vector<WorkerEvent> worker_cycle(SharedSync& running) {
  std::vector<WorkerEvent> events;
  auto sync = running.lock();
  const Instant now = running.now();

  for (auto it = sync->pending.begin(); it != sync->pending.end();) {
    // Also dropped when it was swapped for a link since it was queued.
    const auto size = regular_file_size(it->first);
    if (!size) {
      it = sync->pending.erase(it);
      continue;
    }
    PendingFile& p = it->second;
    // A new size restarts the wait: 10 bytes at 0 s and 20 at 1 s settle at 3 s at the earliest.
    // An empty file stays pending until it grows or disappears.
    if (*size != p.size) {
      p = PendingFile{*size, now};
    } else if (p.size != 0 && now - p.changed_at >= kSettle) {
      // The copy into ready must precede the erase, which destroys the key and `p`. erase returns
      // the next entry, so `continue` skips the increment.
      sync->ready.insert_or_assign(it->first, p.size);
      it = sync->pending.erase(it);
      continue;
    }
    ++it;
  }

  const std::uint64_t n = sync->ready.size();
  bool release = false, ask = false;
  if (n == 0) {
    sync->confirm_outstanding.reset();
  } else if (sync->approved) {
    release = true;
  } else if (sync->confirm_outstanding) {
    // While a question is open nothing is released, even below six files; it is put again only
    // when the count changes, say from 6 to 7.
    ask = *sync->confirm_outstanding != n;
  } else if (n + sync->in_flight.size() < kConfirmAt) {
    release = true;
  } else {
    ask = true;
  }

  if (ask) {
    std::uint64_t bytes = 0;
    for (const auto& [_, size] : sync->ready) bytes += size;
    sync->confirm_outstanding = n;
    events.push_back({kConfirmEvent, json{{"count", n}, {"bytes", bytes}}});
  }
  if (release) {
    sync->confirm_outstanding.reset();
    for (const auto& [path, size] : sync->ready) {
      // Which file goes out is taken now, with its size: the page's read
      // must get this file as it was announced.
      AnnouncedFile announced{size, std::nullopt};
      if (auto info = platform::metadata(path, platform::Links::NoFollowAnywhere);
          info && info->kind == platform::FileKind::Regular) {
        announced.identity = *info;
      }
      // Recorded before the event is emitted, so the entry is there when the page reacts.
      sync->in_flight.insert_or_assign(path, announced);
      events.push_back({kFileEvent, json{{"path", path}, {"name", last_component(path).value_or("")}, {"size", size}}});
    }
    sync->ready.clear();
  }
  // An approval lasts until all three queues have drained; files found later are counted afresh.
  if ((n == 0 || release) && sync->pending.empty() && sync->ready.empty() && sync->in_flight.empty()) {
    sync->approved = false;
  }
  return events;  // the lock is released here, before anything is emitted
}

void folder_sync_watch_loop(app::AppHandle app, Running running) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (const auto& e : worker_cycle(*running)) app.emit(e.name, e.payload);
  }
}

bool start_worker_thread(const app::AppHandle& app, const Running& running) {
  try {
    // The thread gets its own copies of the handle and the shared pointer, so the state outlives
    // the caller.
    std::thread(folder_sync_watch_loop, app, running).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace sonvex::commands::folders
