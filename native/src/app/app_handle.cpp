/*
 * Appends the application's identifier to the user's data and cache roots, passing on a failed
 * lookup's error; neither method creates the directory.
 */
#include "app/app_handle.hpp"

#include "platform/paths.hpp"

namespace sonvex::app {

Result<std::filesystem::path> AppHandle::app_data_dir() const {
  auto base = platform::user_data_dir();
  if (!base) return std::move(base).take_error();
  return *base / kAppIdentifier;
}

Result<std::filesystem::path> AppHandle::app_cache_dir() const {
  auto base = platform::user_cache_dir();
  if (!base) return std::move(base).take_error();
  return *base / kAppIdentifier;
}

}  // namespace sonvex::app
