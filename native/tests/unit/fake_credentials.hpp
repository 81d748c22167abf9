#pragma once
// A credential store for tests whose writes can be made to fail and whose
// names can be refused; otherwise it keeps secrets in memory.

#include <memory>

#include "platform/credentials.hpp"

namespace sonvex::test {

class FlakyStore final : public platform::CredentialStore {
 public:
  bool fail_writes = false;
  bool refuse_names = false;

  Result<std::unique_ptr<platform::CredentialEntry>> entry(std::string_view service, std::string_view account) override {
    if (refuse_names) return fail("Attribute value is too long");
    auto inner = m_inner->entry(service, account);
    if (!inner) return inner;
    return std::unique_ptr<platform::CredentialEntry>(std::make_unique<Entry>(*this, std::move(inner).value()));
  }

 private:
  class Entry final : public platform::CredentialEntry {
   public:
    Entry(FlakyStore& store, std::unique_ptr<platform::CredentialEntry> inner)
        : m_store(store), m_inner(std::move(inner)) {}
    Result<SecureString> get_secret() override { return m_inner->get_secret(); }
    Status set_secret(std::string_view s) override {
      if (m_store.fail_writes) return fail("Cannot create an item in a locked collection");
      return m_inner->set_secret(s);
    }
    Status delete_secret() override { return m_inner->delete_secret(); }

   private:
    FlakyStore& m_store;
    std::unique_ptr<platform::CredentialEntry> m_inner;
  };
  std::unique_ptr<platform::CredentialStore> m_inner = platform::make_memory_credential_store();
};

// Installs a FlakyStore as the process's store and returns it.
inline FlakyStore& install_flaky_store() {
  auto store = std::make_unique<FlakyStore>();
  FlakyStore& ref = *store;
  platform::set_credential_store(std::move(store));
  return ref;
}

}  // namespace sonvex::test
