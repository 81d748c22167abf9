#pragma once
// Where the application keeps its files: the XDG data and cache directories
// joined with the application identifier.

#include <filesystem>

#include "common/result.hpp"

namespace sonvex::platform {

inline constexpr const char* kUnknownPath = "unknown path";

// $XDG_DATA_HOME, else $HOME/.local/share; "unknown path" when neither gives
// an absolute directory.
Result<std::filesystem::path> user_data_dir();
// $XDG_CACHE_HOME, else $HOME/.cache.
Result<std::filesystem::path> user_cache_dir();
// $XDG_CONFIG_HOME, else $HOME/.config.
Result<std::filesystem::path> user_config_dir();

}  // namespace sonvex::platform
