#pragma once
// A track's own file key, sealed under its owner's account key:
//
//   wrappedFileKey = nonce (12) ‖ AES-256-GCM(account key, file key) (32) ‖ tag (16)
//   aad            = "sonvex/file-key/v1|<track id>|<file id>|<key id>"

#include <string_view>
#include <variant>

#include "common/secure.hpp"
#include "common/uuid.hpp"
#include "e2ee/crypto.hpp"
#include "e2ee/error.hpp"

namespace sonvex::e2ee {

inline constexpr std::string_view kOlderKeyMessage =
    "This track was encrypted with an older key and can't be played on this computer.";
inline constexpr std::string_view kKeyNotOnComputerMessage = "Your encryption key isn't on this computer.";

// Opens the wrapped file key of (track, file) sealed under the account key
// with id `key_id`. Every failure, a key id other than the account key's
// included, is NoKey.
std::variant<Key32, E2eeError> unwrap_file_key(ByteView wrapped, const AccountKey& account, const Uuid& track_id,
                                               const Uuid& file_id, const Uuid& key_id);

// What a failed unwrap_file_key means to the user: the track's key id names
// another key than the one on this computer, or the key is the same and the
// box did not open with it.
std::string_view file_key_error(const Uuid& track_key_id, const Uuid& local_key_id);

}  // namespace sonvex::e2ee
