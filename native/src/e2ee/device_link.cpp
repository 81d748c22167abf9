/*
 * Produces the text that starts a device link and opens the box that comes back. The code carries
 * the request id, a public key and the link secret; the matching X25519 secret, the same link
 * secret and the same ids are needed again to recover the account key from the box.
 */
#include "e2ee/device_link.hpp"

#include <algorithm>

namespace sonvex::e2ee {

std::string link_code(const Uuid& request_id, std::span<const std::uint8_t, 32> public_key, const Key32& link_secret) {
  std::string s(kLinkCodePrefix);
  s.append(request_id.to_string()).append(":").append(hex32(public_key)).append(":").append(hex32(link_secret.span()));
  return s;
}

std::string device_link_aad(const Uuid& user_id, const Uuid& request_id, const Uuid& key_id) {
  std::string s(labels::kDeviceLink);
  s.append(user_id.to_string()).append("|").append(request_id.to_string()).append("|").append(key_id.to_string());
  return s;
}

std::variant<AccountKey, E2eeError> unwrap_linked_account_key(ByteView box, const Key32& secret,
                                                              const Key32& link_secret, const Uuid& user_id,
                                                              const Uuid& request_id, const Uuid& key_id) {
  // Makes the fixed slices below valid: 32 bytes of sender key, then 92 - 32 = 60 bytes of sealed
  // key.
  if (box.size() != kDeviceLinkBoxSize) return E2eeError::no_key();
  const auto own_public = x25519_public_key(secret);
  const std::span<const std::uint8_t, 32> sender_public(box.data(), 32);
  const auto shared = x25519_shared_secret(secret, sender_public);
  if (!shared) return E2eeError::no_key();

  // Both halves feed the derivation, so knowing the shared value without the link secret, or the
  // reverse, does not give the key.
  SecretArray<64> ikm;  // shared value ‖ link secret
  std::copy_n(shared->data(), 32, ikm.data());
  std::copy_n(link_secret.data(), 32, ikm.data() + 32);
  // The order is part of the format: swapping the two public keys derives another key and the box
  // fails to open.
  std::array<std::uint8_t, 64> salt{};  // sender public ‖ own public
  std::copy(sender_public.begin(), sender_public.end(), salt.begin());
  std::copy(own_public.begin(), own_public.end(), salt.begin() + 32);
  Key32 kek = hkdf_sha256_32(ikm.span(), ByteView(salt), labels::kDeviceLinkKek);
  ikm.clear();

  auto plain = aes_gcm_open(kek, box.subspan(32), device_link_aad(user_id, request_id, key_id));
  // Cleared before the result is checked, so the failure path wipes it as well.
  kek.clear();
  if (!plain || plain->size() != 32) return E2eeError::no_key();
  AccountKey out;
  std::copy(plain->begin(), plain->end(), out.key.data());
  out.key_id = key_id;
  return out;
}

}  // namespace sonvex::e2ee
