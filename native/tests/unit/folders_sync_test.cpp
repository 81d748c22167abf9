// The running folder sync driven by hand: a clock that moves only when the
// test says so, worker cycles run by the test, real files in a scratch
// directory and the real watcher.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "commands/folders/folder_commands.hpp"
#include "commands/folders/handoff_commands.hpp"
#include "commands/folders/intake.hpp"
#include "commands/folders/synced_files.hpp"
#include "commands/folders/worker.hpp"
#include "fs_test_util.hpp"

using namespace sonvex;
using namespace sonvex::commands::folders;
using app::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUser = "ab12";

class FolderSyncTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1); }

  FolderSyncState& state() {
    if (!m_state) {
      FolderSyncOptions o;
      o.clock = [this] { return m_base + std::chrono::milliseconds(m_now_ms.load()); };
      o.start_worker = [this](const app::AppHandle&, const Running&) {
        ++m_worker_starts;
        return true;
      };
      o.watcher = m_watcher_options;
      m_state = std::make_unique<FolderSyncState>(o);
    }
    return *m_state;
  }
  app::AppHandle app() { return app::AppHandle(m_ctx); }
  const fs::path& dir() const { return m_dir.path(); }

  void advance(std::chrono::milliseconds d) { m_now_ms += d.count(); }
  std::vector<WorkerEvent> cycle() { return worker_cycle(*state().running); }
  // One cycle a second until `seconds` have passed; every event on the way.
  std::vector<WorkerEvent> run_for(int seconds) {
    std::vector<WorkerEvent> all;
    for (int i = 0; i < seconds; ++i) {
      advance(1s);
      for (auto& e : cycle()) all.push_back(std::move(e));
    }
    return all;
  }

  void start() { ASSERT_TRUE(folder_sync_start(app(), state(), kUser)); }
  void add(const fs::path& folder, bool import_existing) {
    auto r = folder_sync_add(app(), state(), kUser, folder.string(), import_existing);
    ASSERT_TRUE(r) << r.error();
  }

  // Tests that hand files to the intake themselves stop the live watcher,
  // whose late notices would otherwise queue them again at times of its
  // own choosing.
  void drive_by_hand() { state().take_watcher().reset(); }

  // A file that appears in a watched folder, handed to the intake as the
  // watcher would.
  void arrive(const fs::path& p, std::size_t size) {
    test::write_file(p, size);
    auto s = state().running->lock();
    consider_file(*s, p, state().running->now());
  }

  // Waits (generously) until `pred` holds for the running sync.
  template <class Pred>
  bool eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        auto s = state().running->lock();
        if (pred(*s)) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  test::TempDir m_dir;
  std::shared_ptr<app::AppContext> m_ctx = std::make_shared<app::AppContext>();
  const Instant m_base = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> m_now_ms{0};
  std::atomic<int> m_worker_starts{0};
  platform::DirectoryWatcher::Options m_watcher_options;
  std::unique_ptr<FolderSyncState> m_state;
};

std::vector<std::string> names_of(const std::vector<WorkerEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name == kFileEvent ? e.payload["name"].get<std::string>() : e.name);
  return out;
}

json file_event(const fs::path& p, std::uint64_t size) {
  return json{{"path", p.string()}, {"name", p.filename().string()}, {"size", size}};
}

}  // namespace

TEST_F(FolderSyncTest, OnlySettledNonEmptyFilesAreReleased) {
  const fs::path m = dir() / "m";
  test::write_file(m / "steady.mp3", 100);
  test::write_file(m / "growing.mp3", 100);
  test::write_file(m / "empty.mp3", 0);
  test::write_file(m / "deleted.mp3", 100);
  start();
  add(m, /*import_existing=*/true);

  advance(1s);
  EXPECT_TRUE(cycle().empty());  // one second is not enough
  test::append_file(m / "growing.mp3", 1);
  fs::remove(m / "deleted.mp3");
  advance(1s);
  auto events = cycle();  // two seconds since steady.mp3 was first seen
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, kFileEvent);
  EXPECT_EQ(events[0].payload, file_event(m / "steady.mp3", 100));
  EXPECT_EQ(events[0].payload.dump(), file_event(m / "steady.mp3", 100).dump());  // key order

  for (int i = 0; i < 5; ++i) {
    test::append_file(m / "growing.mp3", 1);
    advance(1s);
    EXPECT_TRUE(cycle().empty());
  }
  {
    auto s = state().running->lock();
    EXPECT_EQ(s->pending.count((m / "deleted.mp3").string()), 0u);
    EXPECT_EQ(s->pending.at((m / "growing.mp3").string()).size, 106u);
    EXPECT_EQ(s->pending.count((m / "empty.mp3").string()), 1u);
  }
  // Once it stops growing it goes out two seconds later; the empty one never.
  EXPECT_EQ(names_of(run_for(5)), std::vector<std::string>{"growing.mp3"});
}

// A candidate swapped for a link before it settles, or whose directory was,
// is dropped even when the link leads to a file of the same size.
TEST_F(FolderSyncTest, CandidatesSwappedForLinksAreDropped) {
  const fs::path m = dir() / "m";
  test::write_file(m / "a.mp3", 10);
  test::write_file(m / "sub/b.mp3", 10);
  test::write_file(m / "kept.mp3", 10);
  test::write_file(dir() / "outside/a.mp3", 10);
  test::write_file(dir() / "outside/b.mp3", 10);
  start();
  add(m, /*import_existing=*/true);
  drive_by_hand();
  EXPECT_EQ(state().running->lock()->pending.size(), 3u);
  fs::remove(m / "a.mp3");
  fs::create_symlink(dir() / "outside/a.mp3", m / "a.mp3");
  fs::rename(m / "sub", dir() / "old-sub");
  fs::create_symlink(dir() / "outside", m / "sub");
  EXPECT_EQ(names_of(run_for(3)), std::vector<std::string>{"kept.mp3"});
  EXPECT_TRUE(state().running->lock()->pending.empty());
}

TEST_F(FolderSyncTest, FiveGoOutInPathOrderSixAskFirst) {
  struct Case {
    int files;
    std::vector<std::string> events;
  } cases[] = {
      {5, {"B.mp3", "a.mp3", "c.mp3", "d.mp3", "e.mp3"}},
      {6, {kConfirmEvent}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    m_state.reset();
    fs::remove_all(dir() / "data");  // a fresh account state for each case
    const fs::path m = dir() / ("m" + std::to_string(c.files));
    fs::create_directories(m);
    start();
    add(m, false);
    drive_by_hand();
    // Sub-directory b sorts among the file names: B.mp3, a.mp3, b/c.mp3, ...
    const char* names[] = {"b/c.mp3", "a.mp3", "B.mp3", "d.mp3", "e.mp3", "f.mp3"};
    for (int i = 0; i < c.files; ++i) arrive(m / names[i], 10 + i);
    auto events = run_for(2);
    EXPECT_EQ(names_of(events), c.events);
    if (c.files == 5) {
      EXPECT_EQ(events[2].payload["path"], (m / "b/c.mp3").string());
    } else {
      EXPECT_EQ(events[0].payload.dump(), R"({"count":6,"bytes":75})");
    }
  }
}

TEST_F(FolderSyncTest, ConfirmationIsAskedAgainOnlyWhenTheCountChanges) {
  const fs::path m = dir() / "m";
  fs::create_directories(m);
  start();
  add(m, false);
  drive_by_hand();
  auto queue = [&](const std::string& name, std::size_t size) { arrive(m / name, size); };
  for (int i = 0; i < 6; ++i) queue("f" + std::to_string(i) + ".mp3", 1);
  EXPECT_EQ(names_of(run_for(2)), std::vector<std::string>{kConfirmEvent});
  EXPECT_TRUE(run_for(3).empty());  // nothing changed: no new question

  queue("g.mp3", 4);
  auto asked = run_for(2);
  ASSERT_EQ(names_of(asked), std::vector<std::string>{kConfirmEvent});
  EXPECT_EQ(asked[0].payload.dump(), R"({"count":7,"bytes":10})");

  // Approval releases all seven at the next cycle, and later files at once
  // while anything is still in flight.
  EXPECT_EQ(folder_sync_approve(state(), "AB12").error(), kNotRunning);  // another account
  ASSERT_TRUE(folder_sync_approve(state(), kUser));
  EXPECT_EQ(run_for(1).size(), 7u);
  queue("h.mp3", 1);
  EXPECT_EQ(names_of(run_for(2)), std::vector<std::string>{"h.mp3"});

  // Once everything is done the approval ends, and six new files ask again.
  for (const char* n : {"f0", "f1", "f2", "f3", "f4", "f5", "g", "h"}) {
    ASSERT_TRUE(record_import(app(), state(), kUser, (m / (std::string(n) + ".mp3")).string(), 1, std::nullopt));
  }
  EXPECT_TRUE(run_for(1).empty());
  EXPECT_FALSE(state().running->lock()->approved);
  for (int i = 0; i < 6; ++i) queue("n" + std::to_string(i) + ".mp3", 1);
  EXPECT_EQ(names_of(run_for(2)), std::vector<std::string>{kConfirmEvent});
}

TEST_F(FolderSyncTest, FilesInFlightCountTowardsTheQuestion) {
  const fs::path m = dir() / "m";
  for (const char* n : {"a", "b", "c"}) test::write_file(m / (std::string(n) + ".mp3"), 1);
  start();
  add(m, true);
  drive_by_hand();
  EXPECT_EQ(run_for(2).size(), 3u);  // three in flight now
  for (const char* n : {"d", "e", "f"}) arrive(m / (std::string(n) + ".mp3"), 2);
  {
    // Still approved from the add while files are in flight: take that away.
    auto s = state().running->lock();
    s->approved = false;
  }
  auto events = run_for(2);
  ASSERT_EQ(names_of(events), std::vector<std::string>{kConfirmEvent});
  EXPECT_EQ(events[0].payload.dump(), R"({"count":3,"bytes":6})");
}

TEST_F(FolderSyncTest, RemovingAFolderDuringAQuestionAsksAgainOrClearsIt) {
  const fs::path a = dir() / "a", b = dir() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  start();
  add(a, false);
  add(b, false);
  drive_by_hand();
  for (int i = 0; i < 4; ++i) arrive(a / ("x" + std::to_string(i) + ".mp3"), 1);
  for (int i = 0; i < 2; ++i) arrive(b / ("y" + std::to_string(i) + ".mp3"), 1);
  EXPECT_EQ(names_of(run_for(2)), std::vector<std::string>{kConfirmEvent});

  ASSERT_TRUE(folder_sync_remove(app(), state(), kUser, b.string()));
  drive_by_hand();
  auto events = run_for(1);
  ASSERT_EQ(names_of(events), std::vector<std::string>{kConfirmEvent});
  EXPECT_EQ(events[0].payload["count"], 4);  // four are fewer than six, yet they wait

  ASSERT_TRUE(folder_sync_remove(app(), state(), kUser, a.string()));
  drive_by_hand();
  EXPECT_TRUE(run_for(1).empty());
  EXPECT_FALSE(state().running->lock()->confirm_outstanding);
}

TEST_F(FolderSyncTest, WhatBecomesACandidate) {
  const fs::path m = dir() / "Music";
  fs::create_directories(m);
  start();
  add(m, false);
  test::write_file(m / "sub/new.mp3", 5);
  test::write_file(m / ".hidden/x.mp3", 6);
  test::write_file(m / "notes.txt", 1);
  test::write_file(dir() / "Music2/near.mp3", 1);
  test::write_file(m / "imported.mp3", 1);
  test::write_file(m / "skipped.mp3", 1);
  test::write_file(m / "flying.mp3", 1);
  test::write_file(m / "ready.mp3", 1);
  test::write_file(m / "\xff.mp3", 1);
  test::write_file(dir() / "elsewhere/target.wav", 9);
  fs::create_directories(m / "dir.mp3");
  fs::create_symlink(dir() / "elsewhere/target.wav", m / "link.wav");
  fs::create_symlink(dir() / "gone.mp3", m / "broken.mp3");
  test::write_file(dir() / "elsewhere/deep/inner.mp3", 4);
  fs::create_symlink(dir() / "elsewhere", m / "linked");
  ASSERT_EQ(::mkfifo((m / "fifo.mp3").c_str(), 0600), 0);

  // What the live watcher may have queued meanwhile is cleared below.
  auto s = state().running->lock();
  s->config.imported[(m / "imported.mp3").string()] = 1;
  s->config.skipped[(m / "skipped.mp3").string()] = 1;
  s->in_flight.emplace((m / "flying.mp3").string(), AnnouncedFile{});
  s->ready[(m / "ready.mp3").string()] = 1;
  s->pending.clear();
  const Instant now = state().running->now();
  for (const char* n : {"sub/new.mp3", ".hidden/x.mp3", "notes.txt", "imported.mp3", "skipped.mp3", "flying.mp3",
                        "ready.mp3", "\xff.mp3", "dir.mp3", "link.wav", "broken.mp3", "linked/deep/inner.mp3",
                        "fifo.mp3"}) {
    consider_file(*s, m / n, now);
  }
  consider_file(*s, dir() / "Music2/near.mp3", now);
  std::map<std::string, std::uint64_t> got;
  for (const auto& [p, f] : s->pending) got[p] = f.size;
  // A link is never a candidate, nor a file that the path reaches through a
  // linked directory: both name files outside the folder. A file in a hidden
  // directory counts when it is reported itself.
  EXPECT_EQ(got, (std::map<std::string, std::uint64_t>{{(m / ".hidden/x.mp3").string(), 6},
                                                       {(m / "sub/new.mp3").string(), 5}}));
}

TEST_F(FolderSyncTest, ChangedAtMovesOnlyWithTheSize) {
  const fs::path m = dir() / "m";
  test::write_file(m / "a.mp3", 5);
  start();
  add(m, true);
  const std::string key = (m / "a.mp3").string();
  const Instant first = state().running->lock()->pending.at(key).changed_at;
  advance(1500ms);
  {
    auto s = state().running->lock();
    consider_file(*s, key, state().running->now());  // same size
    EXPECT_EQ(s->pending.at(key).changed_at, first);
  }
  test::append_file(key, 1);
  {
    auto s = state().running->lock();
    consider_file(*s, key, state().running->now());
    EXPECT_EQ(s->pending.at(key).changed_at, first + 1500ms);
    EXPECT_EQ(s->pending.at(key).size, 6u);
  }
}

TEST_F(FolderSyncTest, WatcherNotices) {
  const fs::path m = dir() / "m";
  fs::create_directories(m);
  start();
  add(m, false);
  drive_by_hand();
  test::write_file(m / "a.mp3", 1);
  test::write_file(m / "deep/b.mp3", 2);
  test::write_file(m / ".dot/c.mp3", 3);
  test::write_file(dir() / "outside/d.mp3", 4);
  fs::create_symlink(dir() / "outside", m / "outlink");
  using platform::WatchError;
  using platform::WatchErrorKind;
  using platform::WatchEvent;
  using platform::WatchEventKind;
  auto pending = [&] {
    std::set<std::string> out;
    auto s = state().running->lock();
    for (const auto& [p, _] : s->pending) out.insert(p);
    s->pending.clear();
    return out;
  };
  const std::string a = (m / "a.mp3").string(), b = (m / "deep/b.mp3").string(), c = (m / ".dot/c.mp3").string();
  struct Case {
    const char* what;
    platform::WatchNotice notice;
    std::set<std::string> pending;
  } cases[] = {
      {"access", WatchEvent{WatchEventKind::Access, {a}}, {}},
      {"modify", WatchEvent{WatchEventKind::Modify, {a}}, {a}},
      {"removal of a present file", WatchEvent{WatchEventKind::Remove, {a}}, {a}},
      {"a directory walks it", WatchEvent{WatchEventKind::Create, {m / "deep"}}, {b}},
      {"a hidden directory itself", WatchEvent{WatchEventKind::Create, {m / ".dot"}}, {c}},
      {"a link to a directory is not walked", WatchEvent{WatchEventKind::Create, {m / "outlink"}}, {}},
      {"nor a file below it", WatchEvent{WatchEventKind::Create, {m / "outlink/d.mp3"}}, {}},
      {"overflow rescans", WatchError{WatchErrorKind::Overflow, "", {m}}, {a, b}},
      {"watch limit rescans", WatchError{WatchErrorKind::WatchLimit, "", {m / "deep"}}, {b}},
      {"other errors are dropped", WatchError{WatchErrorKind::Failure, "", {m}}, {}},
  };
  for (const auto& c : cases) {
    on_watch_event(*state().running, c.notice);
    EXPECT_EQ(pending(), c.pending) << c.what;
  }
  // A removal never takes a pending file out; the worker drops it.
  on_watch_event(*state().running, WatchEvent{WatchEventKind::Modify, {a}});
  fs::remove(a);
  on_watch_event(*state().running, WatchEvent{WatchEventKind::Remove, {a}});
  EXPECT_EQ(state().running->lock()->pending.count(a), 1u);
}

TEST_F(FolderSyncTest, LiveWatcherSeesNewSubdirectories) {
  const fs::path m = dir() / "m";
  fs::create_directories(m);
  start();
  add(m, false);
  fs::create_directories(m / "later/deeper");
  test::write_file(m / "later/deeper/x.flac", 3);
  const std::string key = (m / "later/deeper/x.flac").string();
  EXPECT_TRUE(eventually([&](const RunningSync& s) { return s.pending.count(key) == 1; }));
}

TEST_F(FolderSyncTest, StartKeepsTheQueuesForTheSameAccountOnly) {
  const fs::path m = dir() / "m";
  test::write_file(m / "a.mp3", 1);
  test::write_file(m / "b.mp3", 1);
  start();
  add(m, true);
  EXPECT_EQ(run_for(2).size(), 2u);
  test::write_file(m / "c.mp3", 1);
  ASSERT_TRUE(folder_sync_start(app(), state(), kUser));
  {
    auto s = state().running->lock();
    EXPECT_EQ(s->in_flight.size(), 2u);
    EXPECT_TRUE(s->approved);
    EXPECT_EQ(s->pending.count((m / "c.mp3").string()), 1u);  // queued by the start's walk
  }
  ASSERT_TRUE(folder_sync_start(app(), state(), "cd34"));
  auto s = state().running->lock();
  EXPECT_EQ(s->user, "cd34");
  EXPECT_TRUE(s->in_flight.empty());
  EXPECT_TRUE(s->pending.empty());
  EXPECT_FALSE(s->approved);
  EXPECT_EQ(m_worker_starts, 1);
}

// With the watch limit hit, the folder is still walked, the sync runs and
// the worker starts; the page hears why new files may go unnoticed.
TEST_F(FolderSyncTest, WatchLimitIsAnsweredButTheSyncRuns) {
  const fs::path m = dir() / "m";
  test::write_file(m / "one/a.mp3", 1);
  test::write_file(m / "two/b.mp3", 1);
  m_watcher_options.max_watches = 1;
  start();  // nothing watched yet: no limit to hit
  auto added = folder_sync_add(app(), state(), kUser, m.string(), true);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), kWatchLimit);
  EXPECT_EQ(state().running->lock()->pending.size(), 2u);

  m_state.reset();
  auto again = folder_sync_start(app(), state(), kUser);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kWatchLimit);
  EXPECT_EQ(m_worker_starts, 2);  // one per state: each started its worker
  EXPECT_TRUE(folder_sync_list(state(), kUser));
  EXPECT_EQ(state().running->lock()->pending.size(), 2u);
}

// The watcher's handler waits for `running` while the worker holds it;
// stopping meanwhile must neither deadlock nor return before the handler.
TEST_F(FolderSyncTest, StopWhileTheHandlerWaitsForTheLock) {
  const fs::path m = dir() / "m";
  fs::create_directories(m);
  start();
  add(m, false);
  std::thread stopper;
  std::atomic<bool> stopped{false};
  {
    auto held = state().running->lock();  // as a long worker cycle would
    test::write_file(m / "a.mp3", 1);     // the handler now waits for the lock
    stopper = std::thread([&] {
      ASSERT_TRUE(folder_sync_stop(state()));
      stopped = true;
    });
  }
  stopper.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(folder_sync_list(state(), kUser).error(), kNotRunning);
}

TEST_F(FolderSyncTest, SyncedOriginals) {
  const fs::path m = dir() / "m";
  test::write_file(m / "same.mp3", 10);
  test::write_file(m / "grown.mp3", 10);
  test::write_file(m / "gone.mp3", 10);
  test::write_file(m / "linked.mp3", 10);
  test::write_file(m / "sub/below.mp3", 10);
  start();
  add(m, true);
  ASSERT_EQ(run_for(2).size(), 5u);
  struct Import {
    const char* name;
    const char* track;
  } imports[] = {{"same.mp3", "t1"}, {"grown.mp3", "t2"}, {"gone.mp3", "t3"}, {"linked.mp3", "t4"},
                 {"sub/below.mp3", "t5"}};
  for (const auto& i : imports) ASSERT_TRUE(record_import(app(), state(), kUser, (m / i.name).string(), 10, i.track));
  {
    auto s = state().running->lock();
    s->config.tracks["t0"] = (m / "same.mp3").string();  // two tracks, one file
  }
  test::append_file(m / "grown.mp3", 1);
  fs::remove(m / "gone.mp3");
  // Swapped for links to files of the recorded size: moved or changed all
  // the same.
  test::write_file(dir() / "outside/linked.mp3", 10);
  test::write_file(dir() / "outside/below.mp3", 10);
  fs::remove(m / "linked.mp3");
  fs::create_symlink(dir() / "outside/linked.mp3", m / "linked.mp3");
  fs::rename(m / "sub", dir() / "old-sub");
  fs::create_symlink(dir() / "outside", m / "sub");

  struct Case {
    const char* user;
    const char* track;
    std::optional<fs::path> found;
  } cases[] = {
      {kUser, "t1", m / "same.mp3"}, {kUser, "t0", m / "same.mp3"}, {kUser, "t2", std::nullopt},
      {kUser, "t3", std::nullopt},   {kUser, "t4", std::nullopt},   {kUser, "t5", std::nullopt},
      {kUser, "t9", std::nullopt},   {"AB12", "t1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = find_synced_file(state().running, c.user, c.track);
    EXPECT_EQ(got ? std::optional(got->path) : std::nullopt, c.found) << c.track;
  }

  EXPECT_EQ(folder_sync_local_files(state(), kUser)->dump(), R"([{"trackId":"t0","size":10},{"trackId":"t1","size":10}])");
  auto imported = folder_sync_imported(state(), kUser);
  ASSERT_TRUE(imported);
  const std::string p = m.string();
  EXPECT_EQ(imported->dump(), json::array({
                                  json{{"path", p + "/gone.mp3"}, {"name", "gone.mp3"}, {"size", 10}, {"trackId", "t3"}},
                                  json{{"path", p + "/grown.mp3"}, {"name", "grown.mp3"}, {"size", 10}, {"trackId", "t2"}},
                                  json{{"path", p + "/linked.mp3"}, {"name", "linked.mp3"}, {"size", 10}, {"trackId", "t4"}},
                                  json{{"path", p + "/same.mp3"}, {"name", "same.mp3"}, {"size", 10}, {"trackId", "t1"}},
                                  json{{"path", p + "/sub/below.mp3"}, {"name", "below.mp3"}, {"size", 10}, {"trackId", "t5"}},
                              }).dump());

  ASSERT_TRUE(folder_sync_stop(state()));
  EXPECT_FALSE(find_synced_file(state().running, kUser, "t1"));
}
