#include "platform/credentials.hpp"

namespace sonvex::platform {

// Placeholder until the Secret Service client lands: behaves as a store that
// cannot be reached.
std::unique_ptr<CredentialStore> make_system_credential_store() {
  class Unreachable final : public CredentialStore {
   public:
    Result<std::unique_ptr<CredentialEntry>> entry(std::string_view, std::string_view) override {
      return fail("Platform secure storage failure: no Secret Service");
    }
  };
  return std::make_unique<Unreachable>();
}

}  // namespace sonvex::platform
