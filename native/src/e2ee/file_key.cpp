/*
 * Opens a track's wrapped file key with the account key and picks the message for a failure.
 */
#include "e2ee/file_key.hpp"

#include <algorithm>

namespace sonvex::e2ee {

std::variant<Key32, E2eeError> unwrap_file_key(ByteView wrapped, const AccountKey& account, const Uuid& track_id,
                                               const Uuid& file_id, const Uuid& key_id) {
  // Tells a different key apart by id, before any decryption.
  if (key_id != account.key_id) return E2eeError::no_key();
  // The opened buffer wipes itself whichever way this returns.
  auto plain = aes_gcm_open(account.key, wrapped, file_key_aad(track_id, file_id, key_id));
  // Boxes of other lengths can open too; only a 60-byte one yields 32 bytes.
  if (!plain || plain->size() != 32) return E2eeError::no_key();
  Key32 file_key;
  std::copy(plain->begin(), plain->end(), file_key.data());
  return file_key;
}

std::string_view file_key_error(const Uuid& track_key_id, const Uuid& local_key_id) {
  return track_key_id != local_key_id ? kOlderKeyMessage : kKeyNotOnComputerMessage;
}

}  // namespace sonvex::e2ee
