#pragma once
// The key-management commands, with their page arguments already decoded
// (register.cpp takes them from the call). Each answers JSON or a message.

#include <string_view>

#include "app/call.hpp"
#include "commands/keys/state.hpp"
#include "common/secure.hpp"

namespace sonvex::commands::keys {

using app::CommandResult;

// Account key on this computer, recovery phrase.
CommandResult keys_local_id(std::string_view user_id);
CommandResult keys_public_key(std::string_view user_id);
CommandResult keys_prepare_setup(KeysState& state, std::string_view user_id, bool reset);
CommandResult keys_commit_setup(KeysState& state, std::string_view user_id);
CommandResult keys_finish_setup(KeysState& state, std::string_view user_id);
CommandResult keys_restore(std::string_view user_id, const SecureString& phrase, std::string_view key_id,
                           std::string_view recovery_salt, std::string_view recovery_wrapped_account_key);

CommandResult dedupe_tag(std::string_view user_id, std::string_view fingerprint);

// Device linking.
CommandResult keys_link_begin(KeysState& state);
CommandResult keys_link_finish(KeysState& state, std::string_view user_id, std::string_view request_id,
                               std::string_view key_id, std::string_view wrapped_account_key);
CommandResult keys_link_cancel(KeysState& state);

}  // namespace sonvex::commands::keys
