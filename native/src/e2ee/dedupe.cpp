/*
 * Parses a file's hex fingerprint and turns it into a tag through HKDF, so equal fingerprints give
 * equal tags under one account key, user and key id.
 */
#include "e2ee/dedupe.hpp"

#include <algorithm>

#include "common/encoding.hpp"

namespace sonvex::e2ee {

std::optional<Fingerprint> parse_fingerprint(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  auto bytes = hex_decode(text);
  // The size check guards the copy into the fixed 32-byte array.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Fingerprint out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::string dedupe_tag_for(const AccountKey& account, const Uuid& user_id, const Fingerprint& fingerprint) {
  std::string info(labels::kDedupe);
  info.append(user_id.to_string()).append("|").append(account.key_id.to_string());
  const Key32 d = hkdf_sha256_32(account.key.span(), ByteView(fingerprint), info);
  return std::string(labels::kDedupeTagPrefix) + hex32(d.span());
}

}  // namespace sonvex::e2ee
