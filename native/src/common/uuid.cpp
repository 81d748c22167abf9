/*
 * Reads and writes UUIDs as 16 bytes in the order of their text. Uuid::parse picks the form by
 * length alone, strips what surrounds it and leaves the digits to parse_hyphenated and
 * parse_simple. parse_id turns a failed parse into an error for the caller.
 */
#include "common/uuid.hpp"

#include "common/encoding.hpp"
#include "platform/random.hpp"

namespace sonvex {
namespace {

// Reads 32 characters without checking the length, so callers must pass at least that many.
std::optional<Uuid> parse_simple(std::string_view digits) {
  Uuid u;
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_digit_value(digits[2 * i]);
    int lo = hex_digit_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return u;
}

std::optional<Uuid> parse_hyphenated(std::string_view s) {
  if (s.size() != 36) return std::nullopt;
  char digits[32];
  std::size_t n = 0;
  for (std::size_t i = 0; i < 36; ++i) {
    // With these four positions taken by hyphens, the other 32 fill digits exactly. A hyphen
    // anywhere else is copied and then fails as a hex digit.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return std::nullopt;
    } else {
      digits[n++] = s[i];
    }
  }
  return parse_simple(std::string_view(digits, 32));
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_simple(text);
    case 36:
      return parse_hyphenated(text);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_hyphenated(text.substr(1, 36));
    case 45:
      // The prefix has 9 characters, and 9 + 36 = 45. It is matched in lower case only.
      if (!text.starts_with("urn:uuid:")) return std::nullopt;
      return parse_hyphenated(text.substr(9));
    default:
      return std::nullopt;
  }
}

Result<Uuid> parse_id(std::string_view text) {
  auto id = Uuid::parse(text);
  if (!id) return fail(std::string(kInvalidId));
  return *id;
}

Uuid Uuid::random_v4() {
  Uuid u;
  platform::fill_random(u.bytes);
  // Replaces the high nibble: 0xa7 becomes 0x47.
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0f) | 0x40);  // version 4
  // Sets the top two bits to 10, so 0xff becomes 0xbf. With the version, this leaves 122 random
  // bits.
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return u;
}

std::string Uuid::to_string() const {
  std::string hex = hex_lower(bytes);
  std::string out;
  out.reserve(36);
  out.append(hex, 0, 8).append("-").append(hex, 8, 4).append("-").append(hex, 12, 4);
  out.append("-").append(hex, 16, 4).append("-").append(hex, 20, 12);
  return out;
}

}  // namespace sonvex
