#pragma once
// The generated application context: everything compiled in that the shell
// builds the application from. Assembled once per process, on the start-up
// thread; nothing of the site is decompressed here.

#include <span>
#include <string_view>

#include "app/assets.hpp"
#include "app/config.hpp"

namespace sonvex::app {

struct GeneratedContext {
  std::string_view product_name;     // the main window's title
  std::string_view identifier;       // single-instance key, data directories
  config::PackageInfo package;
  std::string_view dev_url;          // loaded instead of the site in development builds
  const json* plugin_settings;       // per plugin name
  ByteView window_icon_png;          // for windows that set no icon of their own
  std::string_view access_window;    // the window the access list applies to
  AssetTable assets;
};

GeneratedContext build_app_context(const AssetTableData& assets);

}  // namespace sonvex::app
