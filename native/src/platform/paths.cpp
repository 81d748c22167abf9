#include "platform/paths.hpp"

#include <cstdlib>

namespace sonvex::platform {
namespace {

Result<std::filesystem::path> xdg_dir(const char* var, const char* home_suffix) {
  // A relative value is invalid by the XDG rules and is ignored.
  if (const char* v = std::getenv(var); v != nullptr && v[0] == '/') return std::filesystem::path(v);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return std::filesystem::path(home) / home_suffix;
  return fail(kUnknownPath);
}

}  // namespace

Result<std::filesystem::path> user_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
Result<std::filesystem::path> user_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }
Result<std::filesystem::path> user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

}  // namespace sonvex::platform
