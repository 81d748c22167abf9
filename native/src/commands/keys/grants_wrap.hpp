#pragma once
// grants_wrap: the owner's device opens each track's wrapped file key with
// its account key and seals it again for another user as a key grant. Items
// that cannot be wrapped are left out without a word; the page asks again
// on its next sync.

#include <string>
#include <string_view>
#include <vector>

#include "app/call.hpp"
#include "app/json_decode.hpp"

namespace sonvex::commands::keys {

// One grant to make. The ids are UUID text; the row answered for it repeats
// the texts exactly as sent.
struct GrantItem {
  std::string track_id;
  std::string file_id;
  std::string key_id;            // the owner's key that wrapped the file key
  std::string wrapped_file_key;  // base64 of the 60-byte sealed file key
  std::string recipient_user_id;
  std::string recipient_key_id;
  std::string recipient_public_key;  // base64 of the recipient's 32-byte X25519 public key
};

// Rows {track_id, file_id, recipient_user_id, recipient_key_id, wrapped_key},
// one per item that could be wrapped, in input order.
app::CommandResult grants_wrap(std::string_view user_id, const std::vector<GrantItem>& items);

}  // namespace sonvex::commands::keys

// "struct GrantItem": seven strings, by key or as an array in declared order.
template <>
struct sonvex::app::JsonDecode<sonvex::commands::keys::GrantItem> {
  static Result<sonvex::commands::keys::GrantItem> decode(const json& v);
};
