#include "commands/media/offline_dir.hpp"

#include <algorithm>

#include "platform/file_system.hpp"

namespace sonvex::commands::media {

Result<std::filesystem::path> offline_dir(const app::AppHandle& app, const Uuid& user_id) {
  auto base = app.app_data_dir();
  if (!base) return std::move(base).take_error();
  auto dir = *base / "Offline" / user_id.to_string();
  if (auto st = platform::create_directories(dir); !st) return std::move(st).take_error();
  return dir;
}

Result<std::string> check_file_name(std::string_view name) {
  const bool allowed = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
  if (name.empty() || name.size() > 127 || !allowed || name.front() == '.') return fail(std::string(kInvalidFileName));
  return std::string(name);
}

}  // namespace sonvex::commands::media
