/*
 * Turns file keys wrapped for the caller's own account key into grants for other users.
 * grants_wrap loads the account key once and hands each item to wrap_one, which parses the ids,
 * opens the wrapped file key and seals it to the recipient's public key. A bad user id or an
 * absent account key fails the whole call, while a bad item costs only its own row. The decoder at
 * the end fills a GrantItem from JSON.
 */
#include "commands/keys/grants_wrap.hpp"

#include <algorithm>
#include <optional>

#include "common/encoding.hpp"
#include "common/uuid.hpp"
#include "e2ee/file_key.hpp"
#include "e2ee/grants.hpp"
#include "e2ee/keychain.hpp"

namespace sonvex::commands::keys {
namespace {

using app::json;

// The grant for one item, or nothing when any check fails.
std::optional<e2ee::KeyGrant> wrap_one(const e2ee::AccountKey& account, const GrantItem& item) {
  const auto track = Uuid::parse(item.track_id);
  const auto file = Uuid::parse(item.file_id);
  const auto key_id = Uuid::parse(item.key_id);
  const auto recipient = Uuid::parse(item.recipient_user_id);
  const auto recipient_key_id = Uuid::parse(item.recipient_key_id);
  if (!track || !file || !key_id || !recipient || !recipient_key_id) return std::nullopt;
  // Only the loaded account key is at hand to open with, so an item naming another key is dropped
  // before its base64 is decoded.
  if (*key_id != account.key_id) return std::nullopt;
  const auto public_key = base64_decode_strict(item.recipient_public_key);
  // The length must be settled here, because the 32-byte span built for sealing would read past
  // the end of a shorter buffer.
  if (!public_key || public_key->size() != 32) return std::nullopt;
  const auto wrapped = base64_decode_strict(item.wrapped_file_key);
  if (!wrapped) return std::nullopt;
  auto opened = e2ee::unwrap_file_key(*wrapped, account, *track, *file, *key_id);
  if (!std::holds_alternative<Key32>(opened)) return std::nullopt;
  const Key32 file_key = std::move(std::get<Key32>(opened));
  // Nothing for a low-order recipient key, whose shared value is all zeros.
  return e2ee::seal_key_grant(file_key, std::span<const std::uint8_t, 32>(public_key->data(), 32), *track, *file,
                              *recipient, *recipient_key_id);
}

}  // namespace

app::CommandResult grants_wrap(std::string_view user_id, const std::vector<GrantItem>& items) {
  const auto user = Uuid::parse(user_id);
  if (!user) return fail(std::string(kInvalidId));
  const std::optional<e2ee::AccountKey> account = e2ee::load_stored_key(*user);
  if (!account) return fail(std::string(e2ee::kKeyNotOnComputerMessage));

  // Starts as an array so that a call with nothing wrapped answers an empty list and not null.
  json rows = json::array();
  for (const auto& item : items) {
    const auto grant = wrap_one(*account, item);
    // If the second of three items fails, the rows hold the first and the third, so a row is
    // matched to its item by its ids and not by its position.
    if (!grant) continue;
    json row = json::object();
    row["track_id"] = item.track_id;
    row["file_id"] = item.file_id;
    row["recipient_user_id"] = item.recipient_user_id;
    row["recipient_key_id"] = item.recipient_key_id;
    row["wrapped_key"] = base64_encode(*grant);
    rows.push_back(std::move(row));
  }
  return app::Reply(std::move(rows));
}

}  // namespace sonvex::commands::keys

sonvex::Result<sonvex::commands::keys::GrantItem> sonvex::app::JsonDecode<sonvex::commands::keys::GrantItem>::decode(
    const json& v) {
  commands::keys::GrantItem g;
  auto st = decode_record(v, "struct GrantItem",
                          {field("trackId", g.track_id), field("fileId", g.file_id), field("keyId", g.key_id),
                           field("wrappedFileKey", g.wrapped_file_key), field("recipientUserId", g.recipient_user_id),
                           field("recipientKeyId", g.recipient_key_id),
                           field("recipientPublicKey", g.recipient_public_key)});
  if (!st) return std::move(st).take_error();
  return g;
}
