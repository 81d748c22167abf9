#pragma once
// The main window's navigation guard. The web view asks it about every
// navigation before it happens:
//
//   at the exact application origin (scheme, host, port)   stays
//   about:, blob:, data:                                   stays
//   http:, https:, mailto:, tel:                           handed to the system, refused
//   anything else (file:, smb:, custom schemes, …)         refused, never opened
//
// The URL is the web view's normalised text: the scheme is lower case and,
// for http and https, so is the host; a custom scheme's host is compared as
// written ("svxapp://LOCALHOST/" is foreign).

#include <string_view>

#include "shell/core/system_opener.hpp"
#include "shell/core/url.hpp"

namespace sonvex::shell {

enum class NavigationVerdict { Stay, HandOff, Refuse };

NavigationVerdict classify_navigation(std::string_view url, const AppOrigin& app);

// True to let the web view navigate. A hand-off goes to `opener`; whether
// the system managed to open it is not looked at.
bool navigation_guard(std::string_view url, const AppOrigin& app, SystemOpener& opener);

}  // namespace sonvex::shell
