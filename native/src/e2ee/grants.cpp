/*
 * Seals a file key to another user's public key and opens such a grant on the recipient's side.
 * Both sides reach the same X25519 value, one from the ephemeral secret and the recipient's public
 * key, the other from the recipient's secret and the ephemeral public key in the grant. They must
 * then build the same salt and associated data, or the box will not open.
 */
#include "e2ee/grants.hpp"

#include <algorithm>

namespace sonvex::e2ee {
namespace {

// salt = ephemeral public key ‖ recipient public key
Key32 grant_key(const Key32& shared, std::span<const std::uint8_t, 32> ephemeral_public,
                std::span<const std::uint8_t, 32> recipient_public) {
  // Bytes 0..32 are the ephemeral key and 32..64 the recipient's, on both sides.
  std::array<std::uint8_t, 64> salt{};
  std::copy(ephemeral_public.begin(), ephemeral_public.end(), salt.begin());
  std::copy(recipient_public.begin(), recipient_public.end(), salt.begin() + 32);
  return hkdf_sha256_32(shared.span(), ByteView(salt), labels::kGrantKek);
}

}  // namespace

std::string grant_aad(const Uuid& track_id, const Uuid& file_id, const Uuid& recipient_user_id,
                      const Uuid& recipient_key_id) {
  std::string s(labels::kGrant);
  s.append(track_id.to_string()).append("|").append(file_id.to_string()).append("|");
  s.append(recipient_user_id.to_string()).append("|").append(recipient_key_id.to_string());
  return s;
}

std::optional<KeyGrant> seal_key_grant(const Key32& file_key, std::span<const std::uint8_t, 32> recipient_public,
                                       const Uuid& track_id, const Uuid& file_id, const Uuid& recipient_user_id,
                                       const Uuid& recipient_key_id) {
  // Made anew for each grant and not returned; the recipient needs just its public half, which
  // leads the grant.
  const Key32 ephemeral = random_key32();
  const auto ephemeral_public = x25519_public_key(ephemeral);
  const auto shared = x25519_shared_secret(ephemeral, recipient_public);
  if (!shared) return std::nullopt;
  const Key32 kek = grant_key(*shared, ephemeral_public, recipient_public);
  const SealedKey box =
      aes_gcm_seal(kek, file_key.span(), grant_aad(track_id, file_id, recipient_user_id, recipient_key_id));
  KeyGrant grant{};
  std::copy(ephemeral_public.begin(), ephemeral_public.end(), grant.begin());
  std::copy(box.begin(), box.end(), grant.begin() + 32);
  return grant;
}

std::variant<Key32, E2eeError> unwrap_key_grant(ByteView grant, const Key32& own_secret, const Uuid& track_id,
                                                const Uuid& file_id, const Uuid& user_id, const Uuid& key_id) {
  // After this check the first 32 bytes and the 60-byte rest can be sliced without further tests.
  if (grant.size() != kKeyGrantSize) return E2eeError::no_key();
  const auto own_public = x25519_public_key(own_secret);
  const std::span<const std::uint8_t, 32> ephemeral_public(grant.data(), 32);
  const auto shared = x25519_shared_secret(own_secret, ephemeral_public);
  if (!shared) return E2eeError::no_key();
  // The opener is the recipient, so its own public key takes the place that recipient_public had
  // when sealing.
  const Key32 kek = grant_key(*shared, ephemeral_public, own_public);
  auto plain = aes_gcm_open(kek, grant.subspan(32), grant_aad(track_id, file_id, user_id, key_id));
  if (!plain || plain->size() != 32) return E2eeError::no_key();
  Key32 file_key;
  std::copy(plain->begin(), plain->end(), file_key.data());
  return file_key;
}

}  // namespace sonvex::e2ee
