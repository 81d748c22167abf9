/*
 * Reads a header as text; the first matching name decides, so an unreadable value gives nothing
 * even if a readable duplicate follows.
 */
#include "app/invocation.hpp"

#include <strings.h>

namespace sonvex::app {

std::optional<std::string> header_text(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (h.name.size() != name.size() || ::strncasecmp(h.name.data(), name.data(), name.size()) != 0) continue;
    for (unsigned char c : h.value) {
      if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
    }
    return h.value;
  }
  return std::nullopt;
}

}  // namespace sonvex::app
