// Taking the account key over from another device by a scanned link code.

#include <chrono>

#include "commands/keys/commands.hpp"
#include "common/encoding.hpp"
#include "e2ee/device_link.hpp"
#include "e2ee/keychain.hpp"

namespace sonvex::commands::keys {
namespace {

using app::json;
using app::Reply;

constexpr std::string_view kReplaced = "This code was replaced. Scan the new one.";
constexpr std::string_view kExpired = "This code expired. Scan the new one.";
constexpr std::string_view kCouldNotUnlock = "Couldn't unlock with that code. Try scanning again.";
// 330.000000000 s is still in time.
constexpr auto kLinkLifetime = std::chrono::seconds(330);

}  // namespace

// Makes a one-time key pair, a second random secret and a request id, and keeps them as the single
// pending link. The code shown carries the public key and the link secret; the private half stays
// in the state until keys_link_finish needs it.
CommandResult keys_link_begin(KeysState& state) {
  PendingLink link;
  link.secret = e2ee::random_key32();
  const auto public_key = e2ee::x25519_public_key(link.secret);
  link.link_secret = e2ee::random_key32();
  link.request_id = Uuid::random_v4();

  // The reply is filled while link is still whole, since it is moved into the state below.
  json out = json::object();
  out["request_id"] = link.request_id.to_string();
  out["public_key"] = base64_encode(public_key);
  out["qr"] = e2ee::link_code(link.request_id, public_key, link.link_secret);

  link.created = state.now();
  {
    std::lock_guard lock(state.link_mutex);
    state.link = std::move(link);  // the earlier link's secrets are overwritten
  }
  return Reply(std::move(out));
}

CommandResult keys_link_finish(KeysState& state, std::string_view user_id, std::string_view request_id,
                               std::string_view key_id, std::string_view wrapped_account_key) {
  auto user = Uuid::parse(user_id);
  if (!user) return fail(std::string(kInvalidId));
  auto request = Uuid::parse(request_id);
  if (!request) return fail(std::string(kInvalidId));

  // Held to the end, the credential-store write included.
  std::lock_guard lock(state.link_mutex);
  // No pending link at all gets the same answer as another request id, so a code that was
  // cancelled or already used also ends here.
  if (!state.link || state.link->request_id != *request) return fail(std::string(kReplaced));

  const auto now = state.now();
  // A reading earlier than the creation time counts as zero elapsed and not as a negative
  // duration.
  const auto elapsed = now < state.link->created ? KeysState::Clock::duration::zero() : now - state.link->created;
  if (elapsed > kLinkLifetime) {
    // With the expired link dropped, a second try with the same code is answered with kReplaced.
    state.link.reset();
    return fail(std::string(kExpired));
  }

  auto box = base64_decode_strict(wrapped_account_key);
  // This failure and those below leave the link pending, so the same code can be tried again until
  // it expires.
  if (!box) return fail(std::string(kCouldNotUnlock));
  auto key = Uuid::parse(key_id);
  if (!key) return fail(std::string(kInvalidId));

  auto opened =
      e2ee::unwrap_linked_account_key(*box, state.link->secret, state.link->link_secret, *user, *request, *key);
  auto* account = std::get_if<e2ee::AccountKey>(&opened);
  if (account == nullptr) return fail(std::string(kCouldNotUnlock));

  // The draft and the link go only once the key is stored. If storing fails, both remain and the
  // call can be repeated.
  if (auto st = e2ee::save_stored_key(*user, *account); !st) return std::move(st).take_error();
  e2ee::delete_recovery_phrase_draft(*user);
  state.link.reset();
  return Reply::null();
}

// Succeeds with nothing pending too. It waits on link_mutex, so it cannot interrupt a
// keys_link_finish that is already storing the key.
CommandResult keys_link_cancel(KeysState& state) {
  std::lock_guard lock(state.link_mutex);
  state.link.reset();
  return Reply::null();
}

}  // namespace sonvex::commands::keys
