/*
 * Builds key derivation, sealing and key agreement on OpenSSL. HKDF turns secret material into
 * 32-byte keys, AES-256-GCM seals or opens boxes laid out as nonce, ciphertext, tag, and the
 * id-based strings built here bind a box to its context as associated data. Sealing, HMAC and
 * public key derivation abort the process on failure, while opening a box and agreeing on a shared
 * value return nothing, because their input can be bad. No state is kept between calls.
 */
#include "e2ee/crypto.hpp"

#include <openssl/evp.h>
#include <algorithm>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/encoding.hpp"
#include "platform/random.hpp"

namespace sonvex::e2ee {
namespace {

// Stops the process instead of letting a caller go on with an output buffer that was not fully
// written.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Ties the context to a scope, so the early returns below free it too.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

void hmac_sha256(ByteView key, ByteView message, std::uint8_t out[32]) {
  unsigned int len = 32;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), out, &len) ==
          nullptr ||
      len != 32) {
    fatal("HMAC-SHA256 cannot fail for in-memory input");
  }
}

// Writes as many ciphertext bytes as there are plaintext bytes, since GCM does not pad, and the
// 16-byte tag separately. The nonce must be 12 bytes, the cipher's default length, as no other
// length is set here.
bool gcm_seal(const Key32& key, const std::uint8_t* nonce, ByteView plaintext, ByteView aad, std::uint8_t* out_ct,
              std::uint8_t* out_tag) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The order is fixed: key and nonce, then associated data (a null output marks it as such), then
  // plaintext, and the tag last, because it exists only after the final call. The chain stops at
  // the first failing step.
  return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
         (aad.empty() || EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1) &&
         (plaintext.empty() ||
          EVP_EncryptUpdate(ctx.get(), out_ct, &len, plaintext.data(), static_cast<int>(plaintext.size())) == 1) &&
         EVP_EncryptFinal_ex(ctx.get(), out_ct + plaintext.size(), &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out_tag) == 1;
}

}  // namespace

// Extract, then expand. The 32 bytes wanted equal one SHA-256 output, so a single expand round is
// enough and no loop is needed.
Key32 hkdf_sha256_32(ByteView ikm, std::optional<ByteView> salt, std::string_view info) {
  static constexpr std::uint8_t zeros[32] = {};
  ByteView s = salt ? *salt : ByteView(zeros, sizeof zeros);
  // HMAC replaces a key longer than its block with the key's digest itself.
  Key32 prk;
  hmac_sha256(s, ikm, prk.data());
  // The first expand block is HMAC(prk, info ‖ 0x01); the trailing byte is the block counter.
  Bytes t(info.begin(), info.end());
  t.push_back(0x01);
  Key32 okm;
  hmac_sha256(prk.span(), t, okm.data());
  return okm;
}

SealedKey aes_gcm_seal(const Key32& key, std::span<const std::uint8_t, 32> plaintext, std::string_view aad) {
  SealedKey box{};
  // A fresh nonce per call matters: repeating one under the same key breaks GCM's secrecy and its
  // authentication.
  platform::fill_random(std::span(box.data(), kGcmNonceSize));
  // The nonce fills bytes 0..12, the ciphertext 12..44 and the tag 44..60, which is exactly
  // kSealedKeySize.
  if (!gcm_seal(key, box.data(), plaintext, as_bytes(aad), box.data() + kGcmNonceSize,
                box.data() + kGcmNonceSize + 32)) {
    fatal("AES-GCM encryption cannot fail for in-memory input");
  }
  return box;
}

std::optional<SecureBytes> aes_gcm_open(const Key32& key, ByteView box, std::string_view aad) {
  // Has to come before the subtraction below, which is unsigned and would wrap for a box under 28
  // bytes. A box of exactly 28 passes with an empty ciphertext.
  if (box.size() < kGcmNonceSize + kGcmTagSize) return std::nullopt;
  const std::size_t ct_len = box.size() - kGcmNonceSize - kGcmTagSize;
  const std::uint8_t* ct = box.data() + kGcmNonceSize;
  // The tag is passed through a copy: OpenSSL wants a mutable pointer.
  std::uint8_t tag[kGcmTagSize];
  std::copy_n(ct + ct_len, kGcmTagSize, tag);

  SecureBytes plain(ct_len + 16);  // room for the final block OpenSSL may write
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The plaintext is written before it is authenticated. The tag must be set before the final
  // call, which is where it is compared, so nothing in the buffer counts until the whole chain has
  // succeeded.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), box.data()) == 1 &&
            (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const std::uint8_t*>(aad.data()),
                                              static_cast<int>(aad.size())) == 1) &&
            (ct_len == 0 || EVP_DecryptUpdate(ctx.get(), plain.data(), &len, ct, static_cast<int>(ct_len)) == 1) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), plain.data() + ct_len, &len) == 1;
  if (!ok) return std::nullopt;
  // Drops the 16 spare bytes, so a 60-byte box gives 32 bytes and callers can check the size of
  // what was sealed.
  plain.resize(ct_len);
  return plain;
}

std::string hex32(std::span<const std::uint8_t, 32> value) { return hex_lower(value); }

// Opening needs the same bytes as sealing, so changing the order of the ids, the separators or the
// label makes existing boxes unreadable.
std::string file_key_aad(const Uuid& track_id, const Uuid& file_id, const Uuid& key_id) {
  std::string s(labels::kFileKey);
  s.append(track_id.to_string()).append("|").append(file_id.to_string()).append("|").append(key_id.to_string());
  return s;
}

std::string account_key_aad(const Uuid& user_id, const Uuid& key_id) {
  std::string s(labels::kAccountKey);
  s.append(user_id.to_string()).append("|").append(key_id.to_string());
  return s;
}

// Deterministic: the same account key, user and key id give the same secret each time, so it can
// be derived again instead of stored.
Key32 x25519_secret_for(const AccountKey& account, const Uuid& user_id) {
  std::string info(labels::kX25519);
  info.append(user_id.to_string()).append("|").append(account.key_id.to_string());
  return hkdf_sha256_32(account.key.span(), std::nullopt, info);
}

// The salt is not part of the returned box, yet it is needed with the entropy to derive the key
// again, so the caller has to keep it.
SealedKey wrap_account_key_for_recovery(const AccountKey& account, const Uuid& user_id,
                                        std::span<const std::uint8_t, 32> entropy,
                                        std::span<const std::uint8_t, 32> salt) {
  Key32 kek = hkdf_sha256_32(entropy, ByteView(salt), labels::kRecoveryKek);
  return aes_gcm_seal(kek, account.key.span(), account_key_aad(user_id, account.key_id));
}

std::array<std::uint8_t, 32> x25519_public_key(const Key32& secret) {
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), 32));
  std::array<std::uint8_t, 32> pub{};
  // In and out: the buffer's capacity going in, the number of bytes written coming out.
  std::size_t len = pub.size();
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), pub.data(), &len) != 1 || len != 32) {
    fatal("X25519 public key derivation failed");
  }
  return pub;
}

std::optional<Key32> x25519_shared_secret(const Key32& secret, std::span<const std::uint8_t, 32> peer_public) {
  Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), 32));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), 32));
  if (!own || !peer) return std::nullopt;
  PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  Key32 shared;
  std::size_t len = shared.size();
  // OpenSSL refuses to derive an all-zero value; check it ourselves as well.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != 32) {
    return std::nullopt;
  }
  // ORs all 32 bytes together without stopping early, so the loop's length does not depend on the
  // secret; a single set bit anywhere leaves acc nonzero.
  std::uint8_t acc = 0;
  for (std::size_t i = 0; i < 32; ++i) acc |= shared[i];
  if (acc == 0) return std::nullopt;
  return shared;
}

Key32 random_key32() {
  Key32 k;
  platform::fill_random(k.span());
  return k;
}

namespace detail {
// Same layout as aes_gcm_seal but for any plaintext length: n bytes give a box of n + 28, which
// aes_gcm_open accepts. The caller answers for the nonce not repeating under a key.
Bytes aes_gcm_seal_with_nonce(const Key32& key, std::span<const std::uint8_t, kGcmNonceSize> nonce,
                              ByteView plaintext, ByteView aad) {
  Bytes out(kGcmNonceSize + plaintext.size() + kGcmTagSize);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  if (!gcm_seal(key, nonce.data(), plaintext, aad, out.data() + kGcmNonceSize,
                out.data() + kGcmNonceSize + plaintext.size())) {
    fatal("AES-GCM encryption cannot fail for in-memory input");
  }
  return out;
}
}  // namespace detail

}  // namespace sonvex::e2ee
