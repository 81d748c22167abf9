#pragma once
// Registers the program as the handler of its URI schemes for the current
// user: a desktop entry in $XDG_DATA_HOME/applications (see
// core/desktop_entry.hpp), made the default handler of each
// x-scheme-handler/<scheme> in $XDG_CONFIG_HOME/mimeapps.list. Both files
// are rewritten at every start, so a moved executable is found again.

#include <filesystem>
#include <span>
#include <string_view>

#include "common/result.hpp"

namespace sonvex::shell::gtk {

inline constexpr std::string_view kUrlHandlerDesktopId = "sonvex-url-handler.desktop";

Status register_url_schemes(std::string_view product, std::span<const std::string_view> schemes,
                            const std::filesystem::path& executable);

}  // namespace sonvex::shell::gtk
