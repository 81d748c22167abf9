#pragma once
// What the system offers to draw with.

#include <filesystem>

namespace sonvex::platform {

// Whether `dri` holds a DRM render node ("renderD128", ...), the device a
// process opens to draw on a GPU without a display server's help. False
// when the directory is missing or unreadable, as it is on a machine with
// no GPU or in a container that was given none.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace sonvex::platform
