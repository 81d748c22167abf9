/*
 * Sorts each navigation into stay, hand off or refuse, and acts on the verdict. navigation_guard
 * asks classify_navigation, which tries the in-window test first and the system schemes second, so
 * an application served from an http address in development stays in the window instead of going
 * to a browser. The functions keep no state, and text that split_url can't read passes neither
 * test and is refused.
 */
#include "shell/core/navigation_guard.hpp"

namespace sonvex::shell {

namespace {

// The addresses that load in the window, in any frame. kFramePolicy admits
// exactly these in frames: 'self', data:, blob:, and about: always.
bool stays(std::string_view url, const AppOrigin& app) {
  auto p = split_url(url);
  if (!p) return false;
  if (p->scheme == "about" || p->scheme == "blob" || p->scheme == "data") return true;
  return app.contains(url);
}

}  // namespace

bool may_hand_to_system(std::string_view url) {
  auto p = split_url(url);
  if (!p) return false;
  return p->scheme == "http" || p->scheme == "https" || p->scheme == "mailto" || p->scheme == "tel";
}

bool frame_policy_admits(std::string_view url, const AppOrigin& app) { return stays(url, app); }

NavigationVerdict classify_navigation(const NavigationRequest& request, const AppOrigin& app) {
  if (stays(request.url, app)) return NavigationVerdict::Stay;
  if (request.main_frame && request.user_gesture && may_hand_to_system(request.url)) return NavigationVerdict::HandOff;
  return NavigationVerdict::Refuse;
}

bool navigation_guard(const NavigationRequest& request, const AppOrigin& app, SystemOpener& opener) {
  switch (classify_navigation(request, app)) {
    case NavigationVerdict::Stay:
      return true;
    case NavigationVerdict::HandOff:
      (void)opener.open_url(request.url);
      // False even after a hand-off: the address opens outside, and the window keeps its page.
      return false;
    case NavigationVerdict::Refuse:
      return false;
  }
  return false;
}

}  // namespace sonvex::shell
