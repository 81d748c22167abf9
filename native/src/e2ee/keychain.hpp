#pragma once
// The account key as kept in the system credential store, one entry per user,
// and the recovery-phrase draft that waits there while a key setup is pending.
//
//   service "app.sonvex.e2ee"
//     account "account-key.<user id>"            {"v":1,"keyId":"<uuid>","key":"<base64 of 32 bytes>"}
//     account "recovery-phrase-draft.<user id>"  base64 of the 32-byte recovery entropy
//
// User ids in account names are always the canonical (hyphenated lower-case)
// text of the parsed id.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secure.hpp"
#include "common/uuid.hpp"
#include "e2ee/crypto.hpp"
#include "platform/credentials.hpp"

namespace sonvex::e2ee {

inline constexpr std::string_view kKeychainService = "app.sonvex.e2ee";

std::string account_key_account(const Uuid& user_id);
std::string recovery_draft_account(const Uuid& user_id);

// Opens an entry of the service; the stored secret is not touched. Fails only
// when the store refuses the names, with the store's own text.
Result<std::unique_ptr<platform::CredentialEntry>> keychain_entry(std::string_view account);

// The stored form: compact, keys in the order v, keyId, key (107 characters).
SecureString encode_stored_key(const AccountKey& key);

// Reads a stored record. Accepted: an object holding each of "v", "keyId" and
// "key" exactly once, in any order, other keys ignored; or the array
// [v, keyId, key]; JSON white space around it. A key is only taken from a
// record with v = 1, a UUID keyId and a key of exactly 32 bytes in strict
// base64. Anything else is no key.
std::optional<AccountKey> decode_stored_key(std::string_view text);

// The user's account key, or nothing (no entry, unreachable store, damaged or
// foreign record). Never reports an error.
std::optional<AccountKey> load_stored_key(const Uuid& user_id);

// Stores the key in one replacing write: on failure the earlier key stays.
Status save_stored_key(const Uuid& user_id, const AccountKey& key);

// Removes the recovery-phrase draft; every outcome is ignored.
void delete_recovery_phrase_draft(const Uuid& user_id);

}  // namespace sonvex::e2ee
