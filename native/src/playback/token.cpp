/*
 * Makes the random tokens that name sessions, writes them into local URLs and picks them out of
 * request targets.
 */
#include "playback/token.hpp"

#include "common/encoding.hpp"
#include "platform/random.hpp"

namespace sonvex::playback {

std::string token_text(const std::array<std::uint8_t, kTokenBytes>& random) {
  // 24 bytes are eight groups of three, which gives 32 characters with no padding to strip.
  return base64url_encode_nopad(ByteView(random.data(), random.size()));
}

std::string draw_token() {
  std::array<std::uint8_t, kTokenBytes> random{};
  platform::fill_random(random);
  return token_text(random);
}

std::optional<std::string_view> token_from_target(std::string_view target) {
  constexpr std::string_view kPrefix = "/s/";
  if (!target.starts_with(kPrefix)) return std::nullopt;
  target.remove_prefix(kPrefix.size());
  // Without a "?" the whole rest is taken; "/s/abc?x=1" gives "abc". The result is a view into the
  // caller's text.
  return target.substr(0, target.find('?'));
}

std::string playback_url(std::uint16_t port, std::string_view token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/s/" + std::string(token);
}

}  // namespace sonvex::playback
