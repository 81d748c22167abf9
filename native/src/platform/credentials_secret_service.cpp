// The credential store over the desktop's Secret Service (GNOME Keyring,
// KWallet's bridge, KeePassXC, ...) through libsecret.
//
// Each credential is one item of the default collection:
//   schema     "app.sonvex.Credential"
//   attributes service = <service name>, account = <account name>
//   secret     the text, stored with its exact length as "text/plain"
// Storing an item with the same attributes replaces the existing item's
// secret in one call, so a failed write leaves the earlier secret in place.

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "platform/credentials.hpp"

namespace sonvex::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.sonvex.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &s;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;
using Value = std::unique_ptr<SecretValue, SecretValueUnref>;

bool unreachable(const GError* err) {
  return err->domain == G_IO_ERROR || g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
         g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_FAILED) ||
         g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
         g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED);
}

// The display text of a failed call. Failing to reach any Secret Service at
// all (no session bus, nobody owning the service name) says so plainly.
std::string error_text(GError* raw) {
  std::unique_ptr<GError, GErrorFree> err(raw);
  if (!err) return "Secret Service error: unknown error";
  const std::string message = err->message ? err->message : "unknown error";
  if (unreachable(err.get())) return "no Secret Service is reachable (" + message + ")";
  return "Secret Service error: " + message;
}

// Runs one call of the service. libsecret keeps one connection to the service
// for the process, bound to the daemon that answered first; when that daemon
// has gone (restarted, replaced by another provider) the call is made once
// more over a new connection.
template <class Call>
auto call_service(Call call) {
  GError* err = nullptr;
  auto result = call(&err);
  if (err != nullptr && unreachable(err)) {
    g_clear_error(&err);
    secret_service_disconnect();
    result = call(&err);
  }
  return std::make_pair(std::move(result), err);
}

constexpr const char* kNoEntry = "No matching entry found in secure storage";

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::string service, std::string account)
      : m_service(std::move(service)), m_account(std::move(account)) {}

  Result<SecureString> get_secret() override {
    Attributes attrs = attributes();
    auto [raw, err] = call_service(
        [&](GError** e) { return Value(secret_service_lookup_sync(nullptr, schema(), attrs.get(), nullptr, e)); });
    if (err != nullptr) return fail(error_text(err));
    Value value = std::move(raw);
    if (!value) return fail(kNoEntry);
    gsize len = 0;
    const gchar* data = secret_value_get(value.get(), &len);
    return SecureString(std::string_view(data, len));
  }

  Status set_secret(std::string_view secret) override {
    Attributes attrs = attributes();
    Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = m_service + " " + m_account;
    auto [stored, err] = call_service([&](GError** e) {
      return secret_service_store_sync(nullptr, schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                       value.get(), nullptr, e);
    });
    if (!stored) return fail(error_text(err));
    return {};
  }

  Status delete_secret() override {
    Attributes attrs = attributes();
    auto [cleared, err] = call_service(
        [&](GError** e) { return secret_service_clear_sync(nullptr, schema(), attrs.get(), nullptr, e); });
    if (err != nullptr) return fail(error_text(err));
    if (!cleared) return fail(kNoEntry);
    return {};
  }

 private:
  Attributes attributes() const {
    return Attributes(
        secret_attributes_build(schema(), "service", m_service.c_str(), "account", m_account.c_str(), nullptr));
  }

  std::string m_service;
  std::string m_account;
};

// D-Bus carries names as UTF-8 strings without NUL.
bool acceptable_name(std::string_view s) {
  return !s.empty() && s.find('\0') == std::string_view::npos &&
         g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service, std::string_view account) override {
    if (!acceptable_name(service) || !acceptable_name(account)) {
      return fail("Invalid credential name: service and account must be non-empty UTF-8 text");
    }
    return std::unique_ptr<CredentialEntry>(
        std::make_unique<SecretServiceEntry>(std::string(service), std::string(account)));
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace sonvex::platform
