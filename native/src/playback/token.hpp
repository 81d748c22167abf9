#pragma once
// Playback tokens and the request paths that carry them:
//
//   http://127.0.0.1:<port>/s/<token>[?<anything>]
//   token = 24 random bytes as URL-safe base64 without padding (32 characters
//           of A-Z a-z 0-9 - _; never "+", "/" or "=")
//
// The token is the only access control of the endpoint, so it comes from the
// system random source and is compared byte for byte, never decoded.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonvex::playback {

inline constexpr std::size_t kTokenBytes = 24;
inline constexpr std::size_t kTokenLength = 32;

std::string token_text(const std::array<std::uint8_t, kTokenBytes>& random);
// A fresh token from the system random source.
std::string draw_token();

// The token named by a request target: the text after "/s/" up to the first
// "?" or the end. None when the target does not begin with "/s/". The text
// is not checked; an unknown token simply finds no session.
std::optional<std::string_view> token_from_target(std::string_view target);

// "http://127.0.0.1:<port>/s/<token>".
std::string playback_url(std::uint16_t port, std::string_view token);

}  // namespace sonvex::playback
