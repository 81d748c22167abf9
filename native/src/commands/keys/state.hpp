#pragma once
// KeysState: what the key commands keep between calls, in memory only. Two
// independent locks that no code holds together: one for the pending key
// setups, one for the one pending device link.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "common/secure.hpp"
#include "common/uuid.hpp"
#include "e2ee/crypto.hpp"

namespace sonvex::commands::keys {

// Between keys_prepare_setup and keys_finish_setup: the entropy behind the
// words shown and the key the setup will store. Wiped when replaced or removed.
struct PendingSetup {
  Key32 entropy;
  e2ee::AccountKey account;
};

// The link code this computer waits for. Both secrets wiped when replaced,
// expired, cancelled or used.
struct PendingLink {
  Key32 secret;       // one-time X25519 secret
  Key32 link_secret;  // travels in the link code
  Uuid request_id;
  std::chrono::steady_clock::time_point created;
};

class KeysState {
 public:
  using Clock = std::chrono::steady_clock;
  // The monotonic clock; tests give another.
  explicit KeysState(std::function<Clock::time_point()> now = [] { return Clock::now(); })
      : m_now(std::move(now)) {}
  KeysState(const KeysState&) = delete;
  KeysState& operator=(const KeysState&) = delete;

  Clock::time_point now() const { return m_now(); }

  std::mutex setups_mutex;
  std::map<Uuid, PendingSetup> setups;  // guarded by setups_mutex; keyed by the parsed id

  std::mutex link_mutex;
  std::optional<PendingLink> link;  // guarded by link_mutex

 private:
  std::function<Clock::time_point()> m_now;
};

}  // namespace sonvex::commands::keys
