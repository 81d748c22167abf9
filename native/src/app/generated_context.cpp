/*
 * Gathers the compiled-in configuration and the site's table into one value; it holds views, so
 * the data behind `assets` must outlive it.
 */
#include "app/generated_context.hpp"

#include "app/access_list.hpp"

namespace sonvex::app {

GeneratedContext build_app_context(const AssetTableData& assets) {
  return GeneratedContext{
      config::kProductName,
      config::kIdentifier,
      config::kPackageInfo,
      config::kDevUrl,
      &config::plugin_settings(),
      config::window_icon_png(),
      access_list::window(),
      AssetTable(assets),
  };
}

}  // namespace sonvex::app
