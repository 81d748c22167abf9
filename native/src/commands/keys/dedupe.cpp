#include "commands/keys/commands.hpp"
#include "e2ee/dedupe.hpp"
#include "e2ee/keychain.hpp"

namespace sonvex::commands::keys {

CommandResult dedupe_tag(std::string_view user_id, std::string_view fingerprint) {
  auto user = Uuid::parse(user_id);
  if (!user) return fail(std::string(kInvalidId));
  // Checked before the key is looked up, so a bad fingerprint is reported on
  // a computer without a key as well.
  auto fp = e2ee::parse_fingerprint(fingerprint);
  if (!fp) return fail("bad fingerprint");
  auto key = e2ee::load_stored_key(*user);
  if (!key) return app::Reply::null();
  return app::Reply(app::json(e2ee::dedupe_tag_for(*key, *user, *fp)));
}

}  // namespace sonvex::commands::keys
