#pragma once
// The playback server's session table: token -> shared session. playback_open
// inserts (after dropping sessions 8 hours old), playback_clear empties it,
// and each request takes a lease on the session its token names. A session 8
// hours old or older is unknown to a request at once (and dropped then), not
// only after the next playback_open has purged the table. The table's
// lock is held for that table work only, never during file, network or
// decryption work; releasing sessions happens outside it.
//
// The table also keeps the decrypted chunks that all its sessions' caches
// hold within a budget. Sessions live 8 hours (the page never clears them),
// each may cache 96 chunks, and a hostile header may make a chunk 4 MiB, so
// without a bound the plaintext held would grow with listening time.
// Dropping a cache never changes what is served: a later read fetches and
// decrypts the chunks again, and a later read of an idle session opens its
// file again, so that descriptors do not pile up with the sessions either.
//
//   one session's cache > session_bytes              -> that cache is dropped
//   a session without a request for `idle` or more   -> its cache is dropped,
//                                                       and its descriptor and
//                                                       keyed openers closed
//   all caches together > total_bytes                -> caches are dropped, the
//                                                       longest unused first,
//                                                       until under the budget
//
// session_bytes is above 96 chunks of 64 KiB, so a track written by this
// program keeps the full 96-chunk cache while it plays.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "playback/session.hpp"

namespace sonvex::playback {

inline constexpr std::chrono::seconds kSessionLifetime{28800};

struct CacheBudget {
  std::uint64_t session_bytes = std::uint64_t{8} << 20;
  std::uint64_t total_bytes = std::uint64_t{16} << 20;
  std::chrono::steady_clock::duration idle = std::chrono::minutes(5);
};

class SessionTable {
 public:
  using Clock = PlaybackSession::Clock;

 private:
  struct Use {
    std::atomic<int> active{0};
    std::atomic<Clock::rep> last_used{0};  // time since the clock's epoch
  };
  struct Entry {
    SessionPtr session;
    std::shared_ptr<Use> use;
  };

 public:
  // A request's share of a session. While a lease is held the session is in
  // use; it stays readable even after the token has left the table.
  class Lease {
   public:
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    const SessionPtr& session() const { return m_session; }

   private:
    friend class SessionTable;
    Lease(SessionPtr session, std::shared_ptr<Use> use);
    SessionPtr m_session;
    std::shared_ptr<Use> m_use;
  };

  explicit SessionTable(CacheBudget budget = {}) : m_budget(budget) {}
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  // Drops every session whose age at `now` is kSessionLifetime or more, then
  // stores `session` under `token`, replacing an entry with the same token.
  void insert(std::string token, SessionPtr session, Clock::time_point now = Clock::now());
  // The session of `token`, compared byte for byte; none when unknown or when
  // its age at `now` is kSessionLifetime or more (it is dropped then).
  std::optional<Lease> acquire(std::string_view token, Clock::time_point now = Clock::now());
  // Forgets every session. Requests reading one keep it until they finish.
  void clear();
  std::size_t size() const;

  // Called by the endpoint after each read it made for `current`.
  void keep_within_budget(const PlaybackSession& current, Clock::time_point now = Clock::now());
  // Plaintext bytes held by the caches of the sessions in the table.
  std::uint64_t cached_bytes() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  const CacheBudget m_budget;
  mutable std::mutex m_mutex;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> m_sessions;
};

}  // namespace sonvex::playback
