#pragma once
// Whether the web view's GL would be a software rasterizer. Compositing on
// one (llvmpipe, softpipe) costs the web process 140-290 MB and a
// core's worth of drawing for nothing a plain paint does not show, so the
// window then paints without accelerated compositing.

#include <optional>
#include <string>

namespace sonvex::shell {

struct GlFacts {
  // LIBGL_ALWAYS_SOFTWARE and GALLIUM_DRIVER as the environment has them;
  // Mesa reads both before it picks a driver.
  std::optional<std::string> always_software;
  std::optional<std::string> gallium_driver;
  // A DRM render node is there to draw on (platform::has_render_node).
  bool render_node = false;
};

// True when Mesa would rasterize in software: asked to by
// LIBGL_ALWAYS_SOFTWARE (read as Mesa reads a boolean: 1/true/yes/y on,
// 0/false/no/n off, anything else unset), given a software Gallium driver
// (GALLIUM_DRIVER llvmpipe, softpipe or swr),
// or left without a render node to draw on.
bool software_gl(const GlFacts& facts);

}  // namespace sonvex::shell
