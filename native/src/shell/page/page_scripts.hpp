#pragma once
// The scripts the shell injects into the application's pages, compiled in
// from bridge.js, opener.js and drag_region.js beside this file.

#include <string>
#include <string_view>

#include "shell/core/url.hpp"

namespace sonvex::shell::page {

// bridge.js applied to its configuration: the application origin and the
// IPC scheme's base address.
std::string bridge_script(const AppOrigin& origin);

// opener.js as it stands.
std::string_view opener_script();

// drag_region.js as it stands.
std::string_view drag_region_script();

}  // namespace sonvex::shell::page
