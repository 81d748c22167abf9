/*
 * Maps tokens to sessions, and bounds their age and the decrypted bytes they hold together.
 * acquire hands out a Lease that counts as one active use until it is destroyed;
 * keep_within_budget reads those counts to choose whose caches to clear. Expiry has no timer: old
 * entries go when insert sweeps the table or acquire meets one. Removing an entry drops only the
 * table's share, so a lease already out keeps its session alive.
 */
#include "playback/session_table.hpp"

#include <algorithm>
#include <vector>

namespace sonvex::playback {

SessionTable::Lease::Lease(SessionPtr session, std::shared_ptr<Use> use)
    : m_session(std::move(session)), m_use(std::move(use)) {}

SessionTable::Lease::~Lease() {
  if (!m_use) return;  // moved from
  // The time is stored before the count falls. The release here pairs with the acquire load in
  // keep_within_budget, so a walk that sees the count at zero also sees this time.
  m_use->last_used.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  m_use->active.fetch_sub(1, std::memory_order_release);
}

void SessionTable::insert(std::string token, SessionPtr session, Clock::time_point now) {
  auto use = std::make_shared<Use>();
  use->last_used.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  std::vector<Entry> dropped;  // released after the lock
  {
    std::lock_guard lock(m_mutex);
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
      // Age counts from creation, not last use, so a session in steady use expires too.
      if (now - it->second.session->created() >= kSessionLifetime) {
        dropped.push_back(std::move(it->second));
        it = m_sessions.erase(it);
      } else {
        ++it;
      }
    }
    auto& slot = m_sessions[std::move(token)];
    // For a new token this moves out an empty entry; for a repeated one, the session being
    // replaced.
    dropped.push_back(std::move(slot));
    slot = Entry{std::move(session), std::move(use)};
  }
}

std::optional<SessionTable::Lease> SessionTable::acquire(std::string_view token, Clock::time_point now) {
  Entry expired;  // released after the lock
  std::lock_guard lock(m_mutex);
  auto it = m_sessions.find(token);
  if (it == m_sessions.end()) return std::nullopt;
  if (now - it->second.session->created() >= kSessionLifetime) {
    expired = std::move(it->second);
    m_sessions.erase(it);
    return std::nullopt;
  }
  Use& use = *it->second.use;
  // Counted under the table lock, so the budget walk cannot see the entry between its lookup and
  // its count.
  use.active.fetch_add(1, std::memory_order_acquire);
  use.last_used.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  return Lease(it->second.session, it->second.use);
}

void SessionTable::clear() {
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> dropped;
  {
    std::lock_guard lock(m_mutex);
    dropped.swap(m_sessions);
  }
}

std::size_t SessionTable::size() const {
  std::lock_guard lock(m_mutex);
  return m_sessions.size();
}

std::uint64_t SessionTable::cached_bytes() const {
  std::vector<SessionPtr> sessions;
  {
    std::lock_guard lock(m_mutex);
    sessions.reserve(m_sessions.size());
    for (const auto& [token, e] : m_sessions) sessions.push_back(e.session);
  }
  std::uint64_t total = 0;
  // The shares taken above keep the sessions alive, so the cache locks are taken without holding
  // up the table.
  for (const auto& s : sessions) total += s->cache().bytes_held();
  return total;
}

void SessionTable::keep_within_budget(const PlaybackSession& current, Clock::time_point now) {
  // Over its own bound the current cache is emptied whole, not trimmed.
  if (current.cache().bytes_held() > m_budget.session_bytes) current.cache().clear();

  // Every request of every connection comes here: the walk reads counters
  // under the lock and takes shares of the sessions that are idle or hold
  // bytes; idle ones lose their caches, descriptors and openers after it.
  struct Held {
    SessionPtr session;
    std::uint64_t bytes;
    bool active;
    Clock::rep last_used;
  };
  std::vector<Held> held;
  std::vector<SessionPtr> idle;
  std::uint64_t total = 0;
  const Clock::rep idle_before = (now - m_budget.idle).time_since_epoch().count();
  {
    std::lock_guard lock(m_mutex);
    for (const auto& [token, e] : m_sessions) {
      const std::uint64_t bytes = e.session->cache().bytes_held();
      if (bytes == 0 && !e.session->holds_resources()) continue;
      const bool active = e.use->active.load(std::memory_order_acquire) > 0;
      const Clock::rep last = e.use->last_used.load(std::memory_order_relaxed);
      if (e.session.get() != &current && !active && last <= idle_before) {
        idle.push_back(e.session);
        continue;
      }
      // Idle sessions have left the loop by now, so their bytes are not in the total.
      if (bytes == 0) continue;
      total += bytes;
      // The current session counts towards the total but is no candidate for clearing.
      if (e.session.get() != &current) held.push_back({e.session, bytes, active, last});
    }
  }
  for (const SessionPtr& s : idle) {
    s->cache().clear();
    s->release_idle();
  }
  if (total <= m_budget.total_bytes) return;

  // Sessions without a request first, then by how long ago they were used;
  // the session being read now is never dropped here (its own bound is
  // session_bytes).
  std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
    // When only one of the two is active, true means b is the active one, which puts a first.
    if (a.active != b.active) return b.active;
    return a.last_used < b.last_used;
  });
  // With a budget of 100 and caches of 60, 50 and 20 in this order, clearing the first brings 130
  // down to 70 and the loop stops.
  for (const Held& h : held) {
    if (total <= m_budget.total_bytes) break;
    h.session->cache().clear();
    total -= h.bytes;
  }
}

}  // namespace sonvex::playback
