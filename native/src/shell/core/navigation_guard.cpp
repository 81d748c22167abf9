#include "shell/core/navigation_guard.hpp"

namespace sonvex::shell {

bool may_hand_to_system(std::string_view url) {
  auto p = split_url(url);
  if (!p) return false;
  return p->scheme == "http" || p->scheme == "https" || p->scheme == "mailto" || p->scheme == "tel";
}

NavigationVerdict classify_navigation(std::string_view url, const AppOrigin& app) {
  auto p = split_url(url);
  if (!p) return NavigationVerdict::Refuse;
  if (p->scheme == "about" || p->scheme == "blob" || p->scheme == "data") return NavigationVerdict::Stay;
  if (app.contains(url)) return NavigationVerdict::Stay;
  if (may_hand_to_system(url)) return NavigationVerdict::HandOff;
  return NavigationVerdict::Refuse;
}

bool navigation_guard(std::string_view url, const AppOrigin& app, SystemOpener& opener) {
  switch (classify_navigation(url, app)) {
    case NavigationVerdict::Stay:
      return true;
    case NavigationVerdict::HandOff:
      (void)opener.open_url(url);
      return false;
    case NavigationVerdict::Refuse:
      return false;
  }
  return false;
}

}  // namespace sonvex::shell
