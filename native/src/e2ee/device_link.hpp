#pragma once
// Device linking: another device seals the account key to this computer's
// one-time X25519 key and a link secret that travel in the link code.
//
//   link code  "sonvex-link:1:<request id>:<hex of public key>:<hex of link secret>"  (180 chars)
//
//   DeviceLinkBox (92 bytes)
//   +---------------------+-------------------------------------------------+
//   | 0..32  sender pub P | 32..92  SealedKey of the account key under K    |
//   +---------------------+-------------------------------------------------+
//   K   = HKDF(X25519(secret, P) ‖ link secret, salt P ‖ own pub, "sonvex/device-link-kek/v1")
//   AAD = "sonvex/device-link/v1|<user>|<request id>|<key id>"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "common/secure.hpp"
#include "common/uuid.hpp"
#include "e2ee/crypto.hpp"
#include "e2ee/error.hpp"

namespace sonvex::e2ee {

inline constexpr std::size_t kDeviceLinkBoxSize = 92;
inline constexpr std::string_view kLinkCodePrefix = "sonvex-link:1:";

std::string link_code(const Uuid& request_id, std::span<const std::uint8_t, 32> public_key, const Key32& link_secret);

// Always 132 bytes: the ids in canonical text.
std::string device_link_aad(const Uuid& user_id, const Uuid& request_id, const Uuid& key_id);

// The account key in the box, with the given key id; NoKey for every failure
// (wrong length, a low-order sender key, wrong secrets or ids, damage).
std::variant<AccountKey, E2eeError> unwrap_linked_account_key(ByteView box, const Key32& secret,
                                                              const Key32& link_secret, const Uuid& user_id,
                                                              const Uuid& request_id, const Uuid& key_id);

}  // namespace sonvex::e2ee
