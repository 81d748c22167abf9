/*
 * Picks out audio files by name and vets folders and single files by their metadata.
 * collect_audio_files opens the root and hands it to walk, which recurses through open directory
 * handles, shares one stack of ancestors between the levels and appends to the caller's list.
 * is_audio_file looks at the last path component alone, so it can judge a path whose file does not
 * exist.
 */
#include "commands/folders/scan.hpp"

#include <array>
#include <string_view>

#include "commands/folders/sync_paths.hpp"
#include "common/ascii.hpp"
#include "common/utf8.hpp"
#include "platform/file_system.hpp"

namespace sonvex::commands::folders {
namespace {

namespace fs = std::filesystem;
using platform::Directory;
using platform::FileInfo;
using platform::FileKind;

void walk(const fs::path& path, const Directory& dir, std::vector<FileInfo>& ancestors, std::vector<FoundFile>& out) {
  // Holds exactly the chain from the root to this directory. The pop after the listing must match,
  // or a finished sibling would count as an ancestor.
  ancestors.push_back(dir.info());
  dir.for_each([&](const Directory::Entry& e) {
    if (e.info.kind == FileKind::Symlink) return;
    if (e.info.kind == FileKind::Directory) {
      if (e.name.front() == '.' && is_valid_utf8(e.name)) return;
      for (const auto& a : ancestors) {
        if (a.same_file(e.info)) return;
      }
      // A child that cannot be opened loses only its own subtree; its siblings are still listed.
      if (auto child = dir.open_child(e.name)) walk(path / e.name, *child, ancestors, out);
      return;
    }
    fs::path file = path / e.name;
    if (is_audio_file(file)) out.push_back(FoundFile{std::move(file), e.info.size});
  });
  ancestors.pop_back();
}

}  // namespace

bool is_audio_file(const fs::path& path) {
  auto name = last_component(path.native());
  if (!name || !is_valid_utf8(*name)) return false;
  if (name->front() == '.') return false;
  // The last dot decides: "a.b.MP3" gives "mp3", while "song" and "song." are refused.
  const auto dot = name->rfind('.');
  if (dot == std::string::npos || dot + 1 == name->size()) return false;
  const std::string ext = ascii_lowercase(std::string_view(*name).substr(dot + 1));
  static constexpr std::array<std::string_view, 7> kExtensions = {"mp3", "m4a", "wav", "aac", "aif", "flac", "aiff"};
  for (auto e : kExtensions) {
    if (ext == e) return true;
  }
  return false;
}

void collect_audio_files(const fs::path& dir, std::vector<FoundFile>& out) {
  auto opened = Directory::open(dir);
  if (!opened) return;
  std::vector<FileInfo> ancestors;
  walk(dir, *opened, ancestors, out);
}

std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
  auto info = platform::metadata(path, platform::Links::NoFollowAnywhere);
  if (!info || info->kind != FileKind::Regular) return std::nullopt;
  return info->size;
}

Result<fs::path> check_new_folder(const std::vector<std::string>& folders, const std::string& picked) {
  auto canonical = platform::canonical_path(picked);
  if (!canonical) return fail(kFolderNotOpened);
  auto info = platform::metadata(*canonical);
  if (!info || info->kind != FileKind::Directory) return fail(kNotAFolder);
  for (const auto& listed : folders) {
    // Checked one way only: with "/m/a" listed, "/m/a/b" is refused but its parent "/m" passes.
    if (path_within(canonical->native(), listed)) return fail(kAlreadySynced);
  }
  return std::move(canonical).value();
}

}  // namespace sonvex::commands::folders
