// The session table: the 8-hour purge on insertion, the 8-hour limit on
// lookups, replacement, clearing while a request holds a session, and the
// bound on decrypted bytes.


#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "fs_test_util.hpp"
#include "playback/session_table.hpp"

using namespace sonvex;
using namespace sonvex::playback;
using namespace std::chrono_literals;
using Clock = SessionTable::Clock;

namespace {

SessionPtr session_at(Clock::time_point created) {
  return std::make_shared<PlaybackSession>(std::nullopt, "audio/mpeg", TrackSource::local("/nonexistent"), 0, created);
}

// Puts `chunks` chunks of `size` bytes into the session's cache.
void fill(const SessionPtr& s, int chunks, std::size_t size = 1000) {
  for (int i = 0; i < chunks; ++i) s->cache().insert(static_cast<std::uint64_t>(i), std::make_shared<const Bytes>(size));
}

// How many of this process's descriptors have `path` open.
int descriptors_of(const std::filesystem::path& path) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(e.path(), ignored) == path) ++n;
  }
  return n;
}

}  // namespace

TEST(SessionTable, InsertionDropsSessionsEightHoursOldOrOlder) {
  const Clock::time_point now = Clock::now();
  SessionTable t;
  t.insert("exactly", session_at(now - 28800s), now - 28800s);
  t.insert("almost", session_at(now - 28800s + 100ms), now - 28800s + 100ms);
  t.insert("young", session_at(now - 5s), now - 5s);
  t.insert("older", session_at(now - 40000s), now - 4s);  // created long before it was inserted
  ASSERT_EQ(t.size(), 4u);

  t.insert("new", session_at(now), now);
  EXPECT_EQ(t.size(), 3u);  // before any lookup
  EXPECT_FALSE(t.acquire("exactly", now));
  EXPECT_FALSE(t.acquire("older", now));
  EXPECT_TRUE(t.acquire("almost", now));
  EXPECT_TRUE(t.acquire("young", now));
  EXPECT_TRUE(t.acquire("new", now));
  EXPECT_EQ(t.size(), 3u);
}

TEST(SessionTable, LookupRefusesAndDropsSessionsEightHoursOldOrOlder) {
  const Clock::time_point t0 = Clock::now();
  SessionTable t;
  const auto s = session_at(t0);
  t.insert("s", s, t0);
  t.insert("younger", session_at(t0 + 1h), t0 + 1h);
  t.insert("late", session_at(t0 - 40000s), t0);  // created long before it was inserted
  ASSERT_EQ(t.size(), 3u);

  // Age counts from creation; use does not renew it.
  for (const Clock::duration age :
       {Clock::duration(0s), Clock::duration(28799s + 900ms), Clock::duration(28800s - 1ns)}) {
    SCOPED_TRACE(std::chrono::duration<double>(age).count());
    EXPECT_TRUE(t.acquire("s", t0 + age));
  }
  auto held = t.acquire("s", t0 + 28000s);
  ASSERT_TRUE(held);

  EXPECT_FALSE(t.acquire("late", t0));
  EXPECT_FALSE(t.acquire("s", t0 + 28800s));
  EXPECT_EQ(t.size(), 1u);           // both dropped; the younger one stays
  EXPECT_FALSE(t.acquire("s", t0));  // gone for good, whatever the clock says
  EXPECT_TRUE(t.acquire("younger", t0 + 28800s));
  // A request that took the session in time still reads it.
  EXPECT_EQ(held->session(), s);
}

TEST(SessionTable, SameTokenReplacesAndTokensCompareByteForByte) {
  SessionTable t;
  const auto a = session_at(Clock::now()), b = session_at(Clock::now());
  t.insert("tok", a);
  t.insert("tok", b);
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.acquire("tok")->session(), b);
  EXPECT_FALSE(t.acquire("TOK"));
  EXPECT_FALSE(t.acquire("tok "));
  EXPECT_FALSE(t.acquire(""));
}

TEST(SessionTable, ClearedWhileLeased) {
  SessionTable t;
  t.insert("tok", session_at(Clock::now()));
  auto lease = t.acquire("tok");
  ASSERT_TRUE(lease);
  std::weak_ptr<PlaybackSession> weak = lease->session();
  t.clear();
  EXPECT_EQ(t.size(), 0u);
  EXPECT_FALSE(t.acquire("tok"));
  EXPECT_FALSE(weak.expired());  // the request still reads it
  lease.reset();
  EXPECT_TRUE(weak.expired());  // and it goes when the request ends
}

TEST(SessionTable, IdleSessionsLoseTheirCaches) {
  CacheBudget budget;
  budget.idle = 5min;
  SessionTable t(budget);
  const Clock::time_point t0 = Clock::now();
  const auto idle = session_at(t0), busy = session_at(t0), current = session_at(t0);
  t.insert("idle", idle, t0);
  t.insert("busy", busy, t0);
  t.insert("current", current, t0);
  for (const auto& s : {idle, busy, current}) fill(s, 3);
  t.acquire("idle", t0);        // used once, at t0, and let go
  auto held = t.acquire("busy", t0);  // a request that is still running

  t.keep_within_budget(*current, t0 + 4min);
  EXPECT_EQ(idle->cache().size(), 3u);
  t.keep_within_budget(*current, t0 + 6min);
  EXPECT_EQ(idle->cache().size(), 0u);
  EXPECT_EQ(busy->cache().size(), 3u);     // in use
  EXPECT_EQ(current->cache().size(), 3u);  // being read
  // Once its request is over, the busy one idles too.
  held.reset();
  t.keep_within_budget(*current, Clock::now() + 6min);
  EXPECT_EQ(busy->cache().size(), 0u);
}

// A session keeps its local file open between reads, but not once it idles:
// a long listen leaves no descriptor per track played behind.
TEST(SessionTable, IdleSessionsCloseTheirFiles) {
  test::TempDir dir;
  CacheBudget budget;
  budget.idle = 5min;
  SessionTable t(budget);
  const Clock::time_point t0 = Clock::now();
  std::vector<std::filesystem::path> paths;
  std::vector<SessionPtr> sessions;
  for (const char* name : {"idle.mp3", "busy.mp3", "current.mp3"}) {
    paths.push_back(std::filesystem::canonical(dir.path()) / name);
    test::write_text(paths.back(), "ID3 and some frames");
    sessions.push_back(std::make_shared<PlaybackSession>(std::nullopt, "audio/mpeg", TrackSource::local(paths.back()), 19, t0));
    t.insert(name, sessions.back(), t0);
    ASSERT_TRUE(sessions.back()->local_file());
    ASSERT_EQ(descriptors_of(paths.back()), 1) << name;
  }
  t.acquire("idle.mp3", t0);
  auto held = t.acquire("busy.mp3", t0);

  t.keep_within_budget(*sessions[2], t0 + 4min);
  EXPECT_EQ(descriptors_of(paths[0]), 1);
  t.keep_within_budget(*sessions[2], t0 + 6min);
  EXPECT_EQ(descriptors_of(paths[0]), 0);  // idle: closed
  EXPECT_EQ(descriptors_of(paths[1]), 1);  // a request is running
  EXPECT_EQ(descriptors_of(paths[2]), 1);  // being read
  // Read again, it opens the file again.
  auto again = sessions[0]->local_file();
  ASSERT_TRUE(again);
  EXPECT_EQ(descriptors_of(paths[0]), 1);
}

TEST(SessionTable, AllCachesTogetherStayWithinTheTotal) {
  CacheBudget budget;
  budget.total_bytes = 10000;
  budget.session_bytes = 8000;
  budget.idle = 24h;
  SessionTable t(budget);
  const Clock::time_point t0 = Clock::now();
  std::vector<SessionPtr> s;
  for (int i = 0; i < 4; ++i) {
    s.push_back(session_at(t0));
    t.insert("s" + std::to_string(i), s.back(), t0);
  }
  // Used in the order 2, 0, 3, 1 (s3 still in use); each holds 4,000 bytes.
  t.acquire("s2", t0 + 1s);
  t.acquire("s0", t0 + 2s);
  auto s3 = t.acquire("s3", t0 + 3s);
  t.acquire("s1", t0 + 4s);
  for (const auto& x : s) fill(x, 4);
  ASSERT_EQ(t.cached_bytes(), 16000u);

  // s1 is being read; 16,000 bytes must come down to 10,000: the longest
  // unused (s2), then the next (s0); s3 is in use, s1 is current.
  t.keep_within_budget(*s[1], t0 + 5s);
  EXPECT_EQ(s[2]->cache().size(), 0u);
  EXPECT_EQ(s[0]->cache().size(), 0u);
  EXPECT_EQ(s[3]->cache().size(), 4u);
  EXPECT_EQ(s[1]->cache().size(), 4u);
  EXPECT_EQ(t.cached_bytes(), 8000u);

  // Sessions in use go only after the unused ones; the current never does.
  fill(s[0], 4);
  fill(s[2], 4);
  t.keep_within_budget(*s[3], t0 + 6s);
  EXPECT_LE(t.cached_bytes(), 10000u);
  EXPECT_EQ(s[3]->cache().size(), 4u);
}

TEST(SessionTable, OneSessionOverItsOwnBoundLosesItsCache) {
  CacheBudget budget;
  budget.session_bytes = 5000;
  SessionTable t(budget);
  const auto s = session_at(Clock::now());
  t.insert("s", s);
  fill(s, 5);  // exactly the bound: kept
  t.keep_within_budget(*s);
  EXPECT_EQ(s->cache().size(), 5u);
  fill(s, 6);
  t.keep_within_budget(*s);
  EXPECT_EQ(s->cache().size(), 0u);
}

TEST(SessionTable, DefaultBoundsKeepNinetySixChunksOfThisProgramsFiles) {
  // A track written here (65,536-byte chunks) keeps its whole 96-chunk cache.
  SessionTable t;
  const auto s = session_at(Clock::now());
  t.insert("s", s);
  fill(s, 96, 65536);
  t.keep_within_budget(*s);
  EXPECT_EQ(s->cache().size(), 96u);
}
