/*
 * Keeps secrets in a mutex-guarded map and holds the one store the process uses. A memory store
 * hands out entries that share its map, so a secret set through one entry is found by another with
 * the same service and account. The process-wide store has its own lock and is created on first
 * request unless one was set before.
 */
#include <map>
#include <mutex>

#include "platform/credentials.hpp"

namespace sonvex::platform {
namespace {

struct MemoryVault {
  std::mutex mutex;
  // Keyed by the pair, not joined text, so ("ab", "c") and ("a", "bc") stay two entries.
  std::map<std::pair<std::string, std::string>, SecureString> secrets;
};

class MemoryEntry final : public CredentialEntry {
 public:
  MemoryEntry(std::shared_ptr<MemoryVault> vault, std::string service, std::string account)
      : m_vault(std::move(vault)), m_key(std::move(service), std::move(account)) {}

  Result<SecureString> get_secret() override {
    std::lock_guard lock(m_vault->mutex);
    auto it = m_vault->secrets.find(m_key);
    if (it == m_vault->secrets.end()) return fail("No matching entry found in secure storage");
    return it->second;
  }
  Status set_secret(std::string_view secret) override {
    std::lock_guard lock(m_vault->mutex);
    m_vault->secrets[m_key] = SecureString(secret);
    return {};
  }
  Status delete_secret() override {
    std::lock_guard lock(m_vault->mutex);
    // Erasing an absent key removes 0 items, so a second delete in a row fails.
    if (m_vault->secrets.erase(m_key) == 0) return fail("No matching entry found in secure storage");
    return {};
  }

 private:
  // Shared ownership keeps the map alive for entries that outlast their store.
  std::shared_ptr<MemoryVault> m_vault;
  std::pair<std::string, std::string> m_key;
};

class MemoryStore final : public CredentialStore {
 public:
  Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service, std::string_view account) override {
    return std::unique_ptr<CredentialEntry>(
        std::make_unique<MemoryEntry>(m_vault, std::string(service), std::string(account)));
  }

 private:
  std::shared_ptr<MemoryVault> m_vault = std::make_shared<MemoryVault>();
};

std::mutex g_store_mutex;
std::unique_ptr<CredentialStore> g_store;

}  // namespace

std::unique_ptr<CredentialStore> make_memory_credential_store() { return std::make_unique<MemoryStore>(); }

CredentialStore& credential_store() {
  std::lock_guard lock(g_store_mutex);
  if (!g_store) g_store = make_system_credential_store();
  return *g_store;
}

// Destroys the previous store, ending references credential_store() gave out; after a null
// `store`, the next credential_store() call creates the system one.
void set_credential_store(std::unique_ptr<CredentialStore> store) {
  std::lock_guard lock(g_store_mutex);
  g_store = std::move(store);
}

}  // namespace sonvex::platform
