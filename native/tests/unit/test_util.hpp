/*
 * Converts between hex text and bytes for tests, throwing on malformed input so that a mistyped
 * constant can't pass as data.
 */
#pragma once
#include <string>
#include <string_view>

#include "common/encoding.hpp"
#include "common/secure.hpp"

namespace sonvex::test {

inline Bytes unhex(std::string_view h) {
  auto b = hex_decode(h);
  if (!b) throw std::invalid_argument("bad hex in test");
  return *b;
}

// The elements must be one byte wide, since size() is taken as the byte count.
template <class C>
std::string hex(const C& c) {
  return hex_lower(ByteView(reinterpret_cast<const std::uint8_t*>(c.data()), c.size()));
}

}  // namespace sonvex::test
