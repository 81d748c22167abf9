/*
 * Binds the page's command names to the key functions. Each entry unpacks its arguments from the
 * Call and passes them on; ids are still plain text here and are parsed by the function called.
 * The setup and link commands also fetch the shared KeysState, which carries their pending data
 * from one call to the next, while the others work from their arguments and the stored key.
 */
#include "app/command_modules.hpp"
#include "app/dispatcher.hpp"
#include "commands/keys/commands.hpp"
#include "commands/keys/grants_wrap.hpp"

namespace sonvex::commands::keys {
namespace {

using app::Call;
using app::Runs;

// A page argument that is a secret: moved into self-wiping text, and the
// decoded copy wiped.
Result<SecureString> secret_text(const Call& call, std::string_view key) {
  auto text = call.text(key);
  if (!text) return std::move(text).take_error();
  std::string& s = text.value();
  SecureString out(s);
  // Wiping by capacity also covers bytes of the buffer beyond the text's end. It has to follow the
  // line above, which still reads from s.
  wipe(s.data(), s.capacity());
  return out;
}

}  // namespace

// Inputs are taken in the declared order: the state first, then the page
// arguments; the first that fails answers.
void register_commands(app::CommandTable& table) {
  table.add("keys_local_id", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(user, c.text("userId"));
    return keys_local_id(user);
  });
  table.add("keys_public_key", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(user, c.text("userId"));
    return keys_public_key(user);
  });
  // The setup commands form a sequence: prepare leaves a pending setup in the state, commit stores
  // its key and answers the recovery values, and finish removes it. Commit fails when no prepare
  // came before it.
  table.add("keys_prepare_setup", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<KeysState>());
    SONVEX_TRY(user, c.text("userId"));
    SONVEX_TRY(reset, c.flag("reset"));
    return keys_prepare_setup(*state, user, reset);
  });
  table.add("keys_commit_setup", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<KeysState>());
    SONVEX_TRY(user, c.text("userId"));
    return keys_commit_setup(*state, user);
  });
  table.add("keys_finish_setup", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<KeysState>());
    SONVEX_TRY(user, c.text("userId"));
    return keys_finish_setup(*state, user);
  });
  table.add("keys_restore", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(user, c.text("userId"));
    // Only the phrase goes through secret_text. The other arguments are ids, a salt and a sealed
    // key, which open nothing without it.
    SONVEX_TRY(phrase, secret_text(c, "phrase"));
    SONVEX_TRY(key_id, c.text("keyId"));
    SONVEX_TRY(salt, c.text("recoverySalt"));
    SONVEX_TRY(wrapped, c.text("recoveryWrappedAccountKey"));
    return keys_restore(user, phrase, key_id, salt, wrapped);
  });
  table.add("dedupe_tag", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(user, c.text("userId"));
    SONVEX_TRY(fingerprint, c.text("fingerprint"));
    return dedupe_tag(user, fingerprint);
  });
  // No user id is taken, because a pending link belongs to nobody until keys_link_finish names the
  // user.
  table.add("keys_link_begin", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<KeysState>());
    return keys_link_begin(*state);
  });
  table.add("keys_link_finish", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<KeysState>());
    SONVEX_TRY(user, c.text("userId"));
    SONVEX_TRY(request, c.text("requestId"));
    SONVEX_TRY(key_id, c.text("keyId"));
    SONVEX_TRY(wrapped, c.text("wrappedAccountKey"));
    return keys_link_finish(*state, user, request, key_id, wrapped);
  });
  table.add("keys_link_cancel", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<KeysState>());
    return keys_link_cancel(*state);
  });
  table.add("grants_wrap", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(user, c.text("userId"));
    // Decoding looks at the structure of the items; whether their ids and base64 are usable is
    // judged later, item by item, in wrap_one.
    SONVEX_TRY(items, c.arg<std::vector<GrantItem>>("items"));
    return grants_wrap(user, items);
  });
}

}  // namespace sonvex::commands::keys
