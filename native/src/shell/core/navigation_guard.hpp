#pragma once
// The main window's navigation guard. The web view asks it about every
// navigation before it happens:
//
//   at the exact application origin (scheme, host, port)   stays, in any frame
//   about:, blob:, data:                                   stays, in any frame
//   http:, https:, mailto:, tel:                           handed to the system and refused, when the
//                                                          top document navigates on the user's click
//                                                          or key; refused without a hand-off otherwise
//   anything else (file:, smb:, custom schemes, …)         refused, never opened
//
// So neither a frame nor a script on its own (an iframe's address, a timer,
// a redirect) makes the system open a browser, a mail program or a dialler.
//
// The URL is the web view's normalised text: the scheme is lower case and,
// for http and https, so is the host; a custom scheme's host is compared as
// written ("svxapp://LOCALHOST/" is foreign).

#include <string_view>

#include "shell/core/system_opener.hpp"
#include "shell/core/url.hpp"

namespace sonvex::shell {

enum class NavigationVerdict { Stay, HandOff, Refuse };

struct NavigationRequest {
  std::string_view url;
  // Known to navigate the window's top document (or to open a new window),
  // not a frame inside it.
  bool main_frame = false;
  // Started by the user's click or key press, not by a script or a load on
  // its own.
  bool user_gesture = false;
};

NavigationVerdict classify_navigation(const NavigationRequest& request, const AppOrigin& app);

// True to let the web view navigate. A hand-off goes to `opener`; whether
// the system managed to open it is not looked at.
bool navigation_guard(const NavigationRequest& request, const AppOrigin& app, SystemOpener& opener);

// The Content-Security-Policy that the shell serves the application's pages
// with. A frame inside them may show only the application origin, about:,
// data: and blob: addresses, and there are no plug-in objects (whose frames
// the frame rule does not cover). The web view enforces it before it asks
// the guard, and that is how the guard knows the frame: the web view does
// not say which frame a navigation is for, but one to any other address can
// only be the top document's.
inline constexpr std::string_view kFramePolicy = "frame-src 'self' data: blob:; object-src 'none'";

// Whether kFramePolicy lets a frame of a page at `app` show `url`.
bool frame_policy_admits(std::string_view url, const AppOrigin& app);

}  // namespace sonvex::shell
