#pragma once
// The operating system's credential store: text secrets kept by service and
// account name. Every operation can fail with a display text of its own.

#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secure.hpp"

namespace sonvex::platform {

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // The secret, or a failure ("no such entry" among them).
  virtual Result<SecureString> get_secret() = 0;
  // Stores the secret, replacing an earlier one in the same write.
  virtual Status set_secret(std::string_view secret) = 0;
  virtual Status delete_secret() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Opens an entry; does not touch the stored secret.
  virtual Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service, std::string_view account) = 0;
};

// The store the process uses, chosen at start-up (the system's by default).
CredentialStore& credential_store();
void set_credential_store(std::unique_ptr<CredentialStore> store);

// A store that lives in this process only, for tests and headless runs.
std::unique_ptr<CredentialStore> make_memory_credential_store();
// The desktop's Secret Service (over D-Bus).
std::unique_ptr<CredentialStore> make_system_credential_store();

}  // namespace sonvex::platform
