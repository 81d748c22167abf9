#pragma once
// Text encodings of binary values: strict standard base64, URL-safe base64
// without padding, and lower-case hex.

#include <optional>
#include <string>
#include <string_view>

#include "common/secure.hpp"

namespace sonvex {

// Standard alphabet with "=" padding.
std::string base64_encode(ByteView data);
// The same into self-wiping text, for key material.
SecureString base64_encode_secret(ByteView data);

// Strict decoding: standard alphabet, padding required and canonical (the
// length is a multiple of four), no whitespace, and the unused low bits of the
// last symbol must be zero. Anything else is not base64. The result wipes
// itself, as decoded values are often keys.
std::optional<SecureBytes> base64_decode_strict(std::string_view text);

// URL-safe alphabet ("-" and "_"), no padding.
std::string base64url_encode_nopad(ByteView data);

// Two lower-case digits per byte, high nibble first.
std::string hex_lower(ByteView data);

// Lower- or upper-case hex digits, even count; anything else is nothing.
std::optional<Bytes> hex_decode(std::string_view text);

// The value of one hex digit in either case, or -1 for any other character.
int hex_digit_value(char c);

}  // namespace sonvex
