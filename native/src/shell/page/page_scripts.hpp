#pragma once
// The scripts the shell injects into the application's pages, compiled in
// from bridge.js, opener.js and drag_region.js beside this file.

#include <string>
#include <string_view>

#include "shell/core/url.hpp"

namespace sonvex::shell::page {

// bridge.js applied to its configuration: the application origin, the
// IPC scheme's base address, and whether the view composites (without
// compositing WebKit draws no backdrop filter, and the page must not rely
// on one).
std::string bridge_script(const AppOrigin& origin, bool compositing);

// opener.js as it stands.
std::string_view opener_script();

// drag_region.js as it stands.
std::string_view drag_region_script();

}  // namespace sonvex::shell::page
