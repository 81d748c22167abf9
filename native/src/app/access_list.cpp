/*
 * Decides whether a page's command may run and whether a URL may be fetched, against lists
 * included at build time. A command is looked up by its whole name. A URL is parsed by libcurl,
 * compared part by part with each pattern, and handed back in rebuilt form. Both checks refuse
 * whatever no entry matches, except that commands without the plugin prefix pass at once.
 */
#include "app/access_list.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "common/ascii.hpp"

namespace sonvex::app::access_list {

namespace {

#include "app/access_list_values.inc"

constexpr std::string_view kPluginPrefix = "plugin:";

Error refused_command(std::string_view command) {
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

Error refused_url(std::string_view url) {
  return fail("url not allowed on the configured scope: " + std::string(url));
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// One component of a parsed URL; nothing when it is absent.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  // An absent component comes back as an error code, so callers can test for presence. The text is
  // copied out because libcurl allocates it and curl_free must release it.
  if (curl_url_get(u, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// "<scheme>://<host><path glob>", the glob being a literal path with an
// optional "*" at its end.
struct Pattern {
  std::string_view scheme;
  std::string_view host;
  std::string_view path;
};

// The pattern must contain "://", since the step past it relies on sep having been found. The
// views point into the pattern's own text, which must outlive them.
Pattern split_pattern(std::string_view p) {
  Pattern out;
  auto sep = p.find("://");
  out.scheme = p.substr(0, sep);
  p.remove_prefix(sep + 3);
  auto slash = p.find('/');
  out.host = p.substr(0, slash);
  out.path = slash == std::string_view::npos ? std::string_view("/") : p.substr(slash);
  return out;
}

bool path_matches(std::string_view glob, std::string_view path) {
  if (!glob.empty() && glob.back() == '*') return path.starts_with(glob.substr(0, glob.size() - 1));
  return glob == path;
}

}  // namespace

std::string_view window() { return kWindow; }

std::span<const std::string_view> allowed_commands() { return kCommands; }

std::span<const std::string_view> http_allow() { return kHttpAllow; }

bool is_plugin_command(std::string_view command) { return command.starts_with(kPluginPrefix); }

Status check_command(std::string_view window, bool local_page, std::string_view command) {
  if (!is_plugin_command(command)) return {};
  if (window != kWindow || !local_page) return refused_command(command);
  // binary_search needs kCommands in ascending byte order; a misplaced entry could be refused
  // although listed.
  if (!std::binary_search(std::begin(kCommands), std::end(kCommands), command)) return refused_command(command);
  return {};
}

namespace {

template <class Patterns>
Result<std::string> check_url_against(const Patterns& allow, std::string_view url) {
  // The request is made with libcurl, so the URL is read with libcurl's own
  // parser: what is checked is what would be fetched.
  if (url.find('\0') != std::string_view::npos) return refused_url(url);
  UrlHandle u(curl_url());
  if (!u) return refused_url(url);
  // libcurl wants a terminated string, which a view need not be. The NUL test above ensures that
  // the C string covers the whole URL.
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return refused_url(url);

  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  auto path = part(u.get(), CURLUPART_PATH);
  if (!scheme || !host || !path) return refused_url(url);
  if (part(u.get(), CURLUPART_USER) || part(u.get(), CURLUPART_PASSWORD) || part(u.get(), CURLUPART_OPTIONS)) {
    return refused_url(url);
  }
  const auto port = part(u.get(), CURLUPART_PORT);
  // Only the URL's side is lowered, so patterns must be written in lower case. The path stays
  // case-sensitive.
  const std::string lhost = ascii_lowercase(*host);
  const std::string lscheme = ascii_lowercase(*scheme);

  for (std::string_view p : allow) {
    const Pattern pat = split_pattern(p);
    if (lscheme != pat.scheme || lhost != pat.host || !path_matches(pat.path, *path)) continue;
    if (port && !(lscheme == "https" && *port == "443")) continue;
    auto normalised = part(u.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
    if (!normalised) return refused_url(url);
    return *normalised;
  }
  return refused_url(url);
}

}  // namespace

Result<std::string> check_http_url(std::string_view url) { return check_url_against(kHttpAllow, url); }

Result<std::string> check_http_url_in(std::span<const std::string> allow, std::string_view url) {
  return check_url_against(allow, url);
}

}  // namespace sonvex::app::access_list
