#pragma once
// Key grants: one track's file key sealed to another user's static X25519
// public key, so that only that user's devices can open it.
//
//   KeyGrant (92 bytes)
//   +------------------------+----------------------------------------------+
//   | 0..32  ephemeral pub E | 32..92  SealedKey of the file key under K    |
//   +------------------------+----------------------------------------------+
//   K   = HKDF(X25519(e, recipient pub), salt E ‖ recipient pub, "sonvex/grant-kek/v1")
//   AAD = "sonvex/grant/v1|<track>|<file>|<recipient user>|<recipient key id>"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "common/secure.hpp"
#include "common/uuid.hpp"
#include "e2ee/crypto.hpp"
#include "e2ee/error.hpp"

namespace sonvex::e2ee {

inline constexpr std::size_t kKeyGrantSize = 92;
using KeyGrant = std::array<std::uint8_t, kKeyGrantSize>;

// Always 163 bytes: the ids in canonical text.
std::string grant_aad(const Uuid& track_id, const Uuid& file_id, const Uuid& recipient_user_id,
                      const Uuid& recipient_key_id);

// Seals the file key for the recipient with a fresh ephemeral key and nonce.
// Nothing when the recipient's key is a low-order point: the shared value
// would be all zeros and the grant key public, so no grant is made.
std::optional<KeyGrant> seal_key_grant(const Key32& file_key, std::span<const std::uint8_t, 32> recipient_public,
                                       const Uuid& track_id, const Uuid& file_id, const Uuid& recipient_user_id,
                                       const Uuid& recipient_key_id);

// Opens a grant made for (track, file, user, key id) with the caller's own
// static secret. Every failure, a low-order ephemeral key included, is NoKey.
std::variant<Key32, E2eeError> unwrap_key_grant(ByteView grant, const Key32& own_secret, const Uuid& track_id,
                                                const Uuid& file_id, const Uuid& user_id, const Uuid& key_id);

}  // namespace sonvex::e2ee
