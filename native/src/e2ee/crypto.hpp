#pragma once
// The key hierarchy's building blocks. Every key the core derives, seals or
// opens goes through these functions; all are pure apart from the random
// source and safe on any thread.
//
//   account key K (random, key id)
//     ├─ sealed under the recovery key  HKDF(E, S, "sonvex/recovery-kek/v1")
//     ├─ static X25519 secret           HKDF(K, -, "sonvex/x25519/v1|user|keyid")
//     ├─ file keys F                    sealed under K, file-key AAD
//     └─ deduplication key              HKDF(K, fingerprint, "sonvex/dedupe/v1|user|keyid")

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/secure.hpp"
#include "common/uuid.hpp"

namespace sonvex::e2ee {

// Derivation labels and associated-data prefixes.
namespace labels {
inline constexpr std::string_view kX25519 = "sonvex/x25519/v1|";
inline constexpr std::string_view kRecoveryKek = "sonvex/recovery-kek/v1";
inline constexpr std::string_view kAccountKey = "sonvex/account-key/v1|";
inline constexpr std::string_view kFileKey = "sonvex/file-key/v1|";
inline constexpr std::string_view kGrant = "sonvex/grant/v1|";
inline constexpr std::string_view kGrantKek = "sonvex/grant-kek/v1";
inline constexpr std::string_view kDeviceLink = "sonvex/device-link/v1|";
inline constexpr std::string_view kDeviceLinkKek = "sonvex/device-link-kek/v1";
inline constexpr std::string_view kDedupe = "sonvex/dedupe/v1|";
inline constexpr std::string_view kDedupeTagPrefix = "k1:";
}  // namespace labels

struct AccountKey {
  Key32 key;
  Uuid key_id;
};

// nonce (12) ‖ ciphertext (32) ‖ tag (16)
inline constexpr std::size_t kSealedKeySize = 60;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
using SealedKey = std::array<std::uint8_t, kSealedKeySize>;

// HKDF-SHA256 (RFC 5869) with L = 32. No salt means 32 zero bytes.
Key32 hkdf_sha256_32(ByteView ikm, std::optional<ByteView> salt, std::string_view info);

// Seals one 32-byte key under a fresh random nonce.
SealedKey aes_gcm_seal(const Key32& key, std::span<const std::uint8_t, 32> plaintext, std::string_view aad);
// Opens a box of any length; nothing for any failure (too short, wrong key,
// wrong aad, damage), without telling which.
std::optional<SecureBytes> aes_gcm_open(const Key32& key, ByteView box, std::string_view aad);

std::string hex32(std::span<const std::uint8_t, 32> value);

std::string file_key_aad(const Uuid& track_id, const Uuid& file_id, const Uuid& key_id);
std::string account_key_aad(const Uuid& user_id, const Uuid& key_id);

Key32 x25519_secret_for(const AccountKey& account, const Uuid& user_id);
SealedKey wrap_account_key_for_recovery(const AccountKey& account, const Uuid& user_id,
                                        std::span<const std::uint8_t, 32> entropy,
                                        std::span<const std::uint8_t, 32> salt);

// X25519 (RFC 7748, scalar clamping included).
std::array<std::uint8_t, 32> x25519_public_key(const Key32& secret);
// The shared value with a peer's public key. Nothing when the result is all
// zeros (a low-order peer key), which would make anything derived from it public.
std::optional<Key32> x25519_shared_secret(const Key32& secret, std::span<const std::uint8_t, 32> peer_public);

// A key from the random source.
Key32 random_key32();

namespace detail {
// Sealing with a given nonce, for known-answer tests only.
Bytes aes_gcm_seal_with_nonce(const Key32& key, std::span<const std::uint8_t, kGcmNonceSize> nonce,
                              ByteView plaintext, ByteView aad);
}  // namespace detail

}  // namespace sonvex::e2ee
