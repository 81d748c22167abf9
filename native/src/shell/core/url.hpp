#pragma once
// Just enough of a URL reader for the shell's own decisions: the scheme, and
// for URLs with an authority ("scheme://…") the host and port. The web view
// hands the shell URLs it has already normalised; this reader does the same
// case folding a URL parser does (scheme always, host only for http and
// https) and otherwise takes the text as it stands.
//
//   scheme ":" [ "//" [ userinfo "@" ] host [ ":" port ] ] rest
//   scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
//   the authority ends at the first "/", "?" or "#" (or backslash, for the
//   special schemes, as a URL parser reads them)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonvex::shell {

struct UrlParts {
  std::string scheme;                  // lower case
  bool has_authority = false;          // "scheme://…"
  std::string host;                    // lower case for http and https only
  std::optional<std::uint16_t> port;   // none when absent or the scheme's default
  bool has_userinfo = false;
};

// None when the text has no valid scheme, or an authority with an unreadable
// port.
std::optional<UrlParts> split_url(std::string_view url);

// An origin the shell serves the application from: "svxapp://localhost", or
// in development the front end's server, "http://localhost:3100".
struct AppOrigin {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;

  // The serialised origin, as the page's location.origin and the Origin
  // header of its requests read it.
  std::string text() const;
  // Whether `url` is at exactly this origin (scheme, host and port).
  bool contains(std::string_view url) const;
  bool operator==(const AppOrigin&) const = default;
};

// The origin of an http, https or custom-scheme URL with a host; none for
// anything else.
std::optional<AppOrigin> origin_of(std::string_view url);

}  // namespace sonvex::shell
