// Account key setup with a recovery phrase, restore from the phrase, and the
// key id and public key of the key on this computer.

#include <algorithm>

#include "commands/keys/commands.hpp"
#include "common/encoding.hpp"
#include "e2ee/bip39.hpp"
#include "e2ee/keychain.hpp"
#include "platform/random.hpp"

namespace sonvex::commands::keys {
namespace {

using app::json;
using app::Reply;

constexpr std::string_view kStartAgain = "Start setup again.";

e2ee::AccountKey new_account_key() {
  e2ee::AccountKey k;
  k.key = e2ee::random_key32();
  k.key_id = Uuid::random_v4();
  return k;
}

// The X25519 secret is derived again from the account key and the user id at each call, so there
// is no separate key pair to store or keep in step.
std::string public_key_text(const e2ee::AccountKey& account, const Uuid& user) {
  const Key32 secret = e2ee::x25519_secret_for(account, user);
  return base64_encode(e2ee::x25519_public_key(secret));
}

// The draft's entropy when it reads back as exactly 32 bytes of base64.
std::optional<Key32> read_draft(const Uuid& user) {
  // A damaged draft counts the same as an absent one, so keys_prepare_setup replaces it instead of
  // failing.
  auto entry = e2ee::keychain_entry(e2ee::recovery_draft_account(user));
  if (!entry) return std::nullopt;
  auto text = (*entry)->get_secret();
  if (!text) return std::nullopt;
  auto bytes = base64_decode_strict(text->view());
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Key32 out;
  std::copy(bytes->begin(), bytes->end(), out.data());
  return out;
}

// Failures are not reported: without a draft the next prepare draws new words.
void write_draft(const Uuid& user, const Key32& entropy) {
  auto entry = e2ee::keychain_entry(e2ee::recovery_draft_account(user));
  if (!entry) return;
  // Held in self-wiping text, because this base64 is as good as the recovery words themselves.
  const SecureString text = base64_encode_secret(entropy.span());
  (void)(*entry)->set_secret(text.view());
}

}  // namespace

// Null is a normal answer, meaning that no key could be loaded for this user; only a malformed id
// is a failure.
CommandResult keys_local_id(std::string_view user_id) {
  SONVEX_TRY(user, parse_id(user_id));
  auto key = e2ee::load_stored_key(user);
  if (!key) return Reply::null();
  return Reply(json(key->key_id.to_string()));
}

CommandResult keys_public_key(std::string_view user_id) {
  SONVEX_TRY(user, parse_id(user_id));
  auto key = e2ee::load_stored_key(user);
  if (!key) return Reply::null();
  json out = json::object();
  out["key_id"] = key->key_id.to_string();
  out["public_key"] = public_key_text(*key, user);
  return Reply(std::move(out));
}

// Chooses the account key and the entropy independently. The key is the stored one unless reset is
// set or none is stored, and the entropy is the draft whenever it can be read. Repeating the call
// therefore shows the same words, and a reset pairs a new key with the drafted words. The account
// key itself is not stored before keys_commit_setup.
CommandResult keys_prepare_setup(KeysState& state, std::string_view user_id, bool reset) {
  SONVEX_TRY(user, parse_id(user_id));

  std::optional<e2ee::AccountKey> stored;
  if (!reset) stored = e2ee::load_stored_key(user);
  PendingSetup pending;
  pending.account = stored ? std::move(*stored) : new_account_key();

  auto draft = read_draft(user);
  const bool fresh = !draft.has_value();
  pending.entropy = fresh ? e2ee::random_key32() : std::move(*draft);
  write_draft(user, pending.entropy);

  json words = json::array();
  // 32 bytes are 256 bits; BIP39 adds an 8-bit checksum, and 264 bits at 11 per word give 24
  // words. This comes before pending is moved into the map.
  for (auto& w : e2ee::entropy_to_mnemonic(pending.entropy.span())) words.push_back(std::move(w));

  {
    std::lock_guard lock(state.setups_mutex);
    // A second prepare for the same user replaces the first, so a commit stores the key of the
    // latest one.
    state.setups.insert_or_assign(user, std::move(pending));
  }

  json out = json::object();
  out["words"] = std::move(words);
  out["fresh"] = fresh;
  return Reply(std::move(out));
}

// Stores the pending key on this computer and answers what keys_restore later needs. The pending
// setup stays in place, so a repeated commit gives the same key id with a new salt and a new
// sealed key.
CommandResult keys_commit_setup(KeysState& state, std::string_view user_id) {
  SONVEX_TRY(user, parse_id(user_id));

  // Held to the end because pending refers into the map, where another prepare or a finish could
  // replace or erase it.
  std::lock_guard lock(state.setups_mutex);
  auto it = state.setups.find(user);
  if (it == state.setups.end()) return fail(std::string(kStartAgain));
  const PendingSetup& pending = it->second;

  // Storing comes first, so no recovery values are handed out for a key this computer failed to
  // keep.
  if (auto st = e2ee::save_stored_key(user, pending.account); !st) return std::move(st).take_error();

  std::array<std::uint8_t, 32> salt{};
  platform::fill_random(salt);
  const e2ee::SealedKey box = e2ee::wrap_account_key_for_recovery(pending.account, user, pending.entropy.span(), salt);

  json out = json::object();
  out["key_id"] = pending.account.key_id.to_string();
  out["key_version"] = 1;
  out["recovery_salt"] = base64_encode(salt);
  out["recovery_wrapped_account_key"] = base64_encode(box);
  out["public_key"] = public_key_text(pending.account, user);
  return Reply(std::move(out));
}

// Succeeds with nothing pending as well. Once the draft is gone, the next prepare draws new
// entropy.
CommandResult keys_finish_setup(KeysState& state, std::string_view user_id) {
  SONVEX_TRY(user, parse_id(user_id));
  {
    std::lock_guard lock(state.setups_mutex);
    state.setups.erase(user);
  }
  e2ee::delete_recovery_phrase_draft(user);
  return Reply::null();
}

CommandResult keys_restore(std::string_view user_id, const SecureString& phrase, std::string_view key_id,
                           std::string_view recovery_salt, std::string_view recovery_wrapped_account_key) {
  SONVEX_TRY(user, parse_id(user_id));

  auto entropy = e2ee::mnemonic_to_entropy(phrase.view());
  if (auto* err = std::get_if<e2ee::E2eeError>(&entropy)) return fail(err->text());
  const Key32& ent = std::get<Key32>(entropy);

  // One text serves a salt or box that is not base64 as well as a box that does not open, so the
  // caller sees them all as a wrong phrase.
  const std::string wrong_phrase = e2ee::E2eeError::wrong_phrase().text();
  auto salt = base64_decode_strict(recovery_salt);
  if (!salt) return fail(wrong_phrase);
  auto box = base64_decode_strict(recovery_wrapped_account_key);
  if (!box) return fail(wrong_phrase);
  SONVEX_TRY(kid, parse_id(key_id));

  const Key32 recovery_key = e2ee::hkdf_sha256_32(ent.span(), ByteView(*salt), e2ee::labels::kRecoveryKek);
  // The user and key ids are authenticated with the box, so a correct phrase still fails when
  // either id differs from the one used in sealing.
  auto plain = e2ee::aes_gcm_open(recovery_key, *box, e2ee::account_key_aad(user, kid));
  // The length is checked because the copy below fills the 32-byte key without a bound of its own.
  if (!plain || plain->size() != 32) return fail(wrong_phrase);

  e2ee::AccountKey account;
  std::copy(plain->begin(), plain->end(), account.key.data());
  account.key_id = kid;
  // The draft is deleted only after the key is stored; a failed store leaves it as it was.
  if (auto st = e2ee::save_stored_key(user, account); !st) return std::move(st).take_error();
  e2ee::delete_recovery_phrase_draft(user);
  return Reply::null();
}

}  // namespace sonvex::commands::keys
