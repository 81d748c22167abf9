#include "commands/media/offline_dir.hpp"

#include <algorithm>

#include "commands/media/manifest.hpp"
#include "common/ascii.hpp"
#include "platform/file_system.hpp"

namespace sonvex::commands::media {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The names of the directory's own temporary files: a download's and the
// manifest's.
bool is_temporary_name(std::string_view name) {
  return ends_with(name, kPartSuffix) || ends_with(name, platform::kReplacingSuffix);
}

// A name the directory uses for itself: a copy under it would overwrite the
// manifest, or be taken for a leftover and removed at the next start. Case
// is ignored, for file systems that fold it.
bool is_own_name(std::string_view name) {
  const std::string lower = ascii_lowercase(name);
  return lower == kManifestName || is_temporary_name(lower);
}

}  // namespace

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
  if (name.empty() || name.size() > 127 || !allowed || name.front() == '.' || is_own_name(name)) {
    return fail(std::string(kInvalidFileName));
  }
  return std::string(name);
}

void remove_leftovers(const app::AppHandle& app) {
  auto base = app.app_data_dir();
  if (!base) return;
  auto offline = platform::Directory::open(*base / "Offline", /*follow_links=*/false);
  if (!offline) return;
  offline->for_each([&](const platform::Directory::Entry& user) {
    if (user.info.kind != platform::FileKind::Directory) return;
    auto dir = offline->open_child(user.name);
    if (!dir) return;
    dir->for_each([&](const platform::Directory::Entry& e) {
      if (e.info.kind != platform::FileKind::Directory && is_temporary_name(e.name)) dir->remove_quietly(e.name);
    });
  });
}

}  // namespace sonvex::commands::media
