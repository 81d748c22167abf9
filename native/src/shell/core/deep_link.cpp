/*
 * Decides whether the program's arguments carry a deep link, using libcurl's URL parser to find
 * the scheme.
 */
#include "shell/core/deep_link.hpp"

#include <curl/curl.h>

#include <memory>

#include "common/ascii.hpp"

namespace sonvex::shell {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

std::optional<std::string> launch_link(const std::vector<std::string>& args, std::span<const std::string_view> schemes) {
  if (args.size() != 2) return std::nullopt;
  const std::string& text = args[1];
  // c_str() would end at an embedded NUL, so only part of the returned text would have been
  // parsed.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  // The flag lets the parser accept schemes that libcurl has no protocol for.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) return std::nullopt;
  // Copies the text, so curl's own string can be freed before the comparison.
  const std::string s = ascii_lowercase(scheme);
  curl_free(scheme);
  for (auto want : schemes) {
    if (s == want) return text;
  }
  return std::nullopt;
}

}  // namespace sonvex::shell
