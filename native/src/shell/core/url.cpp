/*
 * Splits a URL into scheme, host and port and compares these with the application's origin. Both
 * origin_of and AppOrigin::contains go through split_url, so an origin and the URLs tested against
 * it have their case folded and default ports dropped in the same way. Text that split_url can't
 * read gives none, which contains reports as not at the origin.
 */
#include "shell/core/url.hpp"

#include <charconv>

#include "common/ascii.hpp"

namespace sonvex::shell {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  for (char c : url.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  UrlParts out;
  out.scheme = ascii_lowercase(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return out;
  rest.remove_prefix(2);
  out.has_authority = true;
  // For the special schemes a URL parser also ends the authority at a backslash.
  const bool special = out.scheme == "http" || out.scheme == "https" || out.scheme == "ws" ||
                       out.scheme == "wss" || out.scheme == "ftp" || out.scheme == "file";
  // With no delimiter, find_first_of gives npos and substr takes the whole rest.
  std::string_view authority = rest.substr(0, rest.find_first_of(special ? "/?#\\" : "/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    out.has_userinfo = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host has colons of its own, so the port is looked for only after the bracket:
  // "[::1]:3100" gives host "[::1]" and port 3100.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  const bool folds_host = out.scheme == "http" || out.scheme == "https";
  out.host = folds_host ? ascii_lowercase(host) : std::string(host);
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is not a digit, so the end test is what rejects
    // "80x".
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
    if (default_port(out.scheme) != value) out.port = static_cast<std::uint16_t>(value);
  }
  return out;
}

std::string AppOrigin::text() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

bool AppOrigin::contains(std::string_view url) const {
  auto p = split_url(url);
  return p && p->has_authority && p->scheme == scheme && p->host == host && p->port == port;
}

std::optional<AppOrigin> origin_of(std::string_view url) {
  auto p = split_url(url);
  if (!p || !p->has_authority || p->host.empty()) return std::nullopt;
  return AppOrigin{p->scheme, p->host, p->port};
}

}  // namespace sonvex::shell
