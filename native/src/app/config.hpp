#pragma once
// The application's compiled-in configuration: identity, where the front end
// comes from, the settings of the deep-link and updater plugins, and the
// operator's build settings (config/build-settings.conf). Nothing of it is
// read from a file at run time.

#include <cstdint>
#include <span>
#include <string_view>

#include "app/json_decode.hpp"
#include "common/secure.hpp"

namespace sonvex::app::config {

#include "app/config_values.inc"

struct Version {
  unsigned major;
  unsigned minor;
  unsigned patch;
};

inline constexpr Version kVersionNumbers{kVersionMajor, kVersionMinor, kVersionPatch};

// The package information of the application context. The author list is
// empty.
struct PackageInfo {
  std::string_view name;         // the product name
  Version version;
  std::string_view description;
  std::string_view package_name;
};

inline constexpr PackageInfo kPackageInfo{kProductName, kVersionNumbers, kDescription, kPackageName};

// The plugins' settings, one object keyed by plugin name ("deep-link",
// "updater"), handed to each plugin when the shell initialises it.
const json& plugin_settings();

// The default window icon: a PNG with an alpha channel, for the shell to
// decode (the shell uses it for windows that set no icon of their own).
ByteView window_icon_png();

}  // namespace sonvex::app::config
