#pragma once
// Deduplication tags: a file fingerprint keyed with the account key, so the
// backend can compare a user's files without learning which files they are.
//   tag = "k1:" ‖ hex(HKDF(K, salt fingerprint, "sonvex/dedupe/v1|<user>|<key id>"))

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/uuid.hpp"
#include "e2ee/crypto.hpp"

namespace sonvex::e2ee {

using Fingerprint = std::array<std::uint8_t, 32>;

// Exactly 64 hex digits, either case; anything else is nothing.
std::optional<Fingerprint> parse_fingerprint(std::string_view text);

// 67 characters, lower-case hex.
std::string dedupe_tag_for(const AccountKey& account, const Uuid& user_id, const Fingerprint& fingerprint);

}  // namespace sonvex::e2ee
