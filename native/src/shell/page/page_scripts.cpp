/*
 * Hands out the page scripts, two unchanged and the bridge built anew on each call.
 */
#include "shell/page/page_scripts.hpp"

#include "app/json_decode.hpp"
#include "shell/core/ipc.hpp"

namespace sonvex::shell::page {

namespace {
#include "shell/page_scripts.inc"
}  // namespace

std::string bridge_script(const AppOrigin& origin, bool compositing) {
  const app::json config = {{"origin", origin.text()}, {"ipc", std::string(kIpcBase)}, {"compositing", compositing}};
  // Parenthesised, the bridge source is a function expression called at once with the JSON object
  // as its argument.
  return "(" + std::string(kBridgeJs) + ")(" + config.dump() + ");";
}

std::string_view opener_script() { return kOpenerJs; }

std::string_view drag_region_script() { return kDragRegionJs; }

}  // namespace sonvex::shell::page
