#pragma once
// UUIDs: the one parser for ids that come from the page, the canonical text
// the core writes, and random version-4 ids.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace sonvex {

inline constexpr std::string_view kInvalidId = "Invalid id";

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};  // RFC 4122 byte order

  // Accepts 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in
  // braces, or that form after "urn:uuid:"; digits in either case.
  static std::optional<Uuid> parse(std::string_view text);
  static Uuid random_v4();

  // Hyphenated lower-case form, 36 characters.
  std::string to_string() const;

  auto operator<=>(const Uuid&) const = default;
};

// An id as the page sent it, parsed; fails with "Invalid id".
Result<Uuid> parse_id(std::string_view text);

}  // namespace sonvex

template <>
struct std::hash<sonvex::Uuid> {
  std::size_t operator()(const sonvex::Uuid& u) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : u.bytes) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};
