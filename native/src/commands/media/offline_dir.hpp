#pragma once
// Where a user's offline copies live, and the one rule for their names:
//
//   <app data dir>/Offline/<user id, hyphenated lower case>/
//     <file>                 an offline copy, named by the page (track id + extension)
//     manifest.json          the user's list of copies
//     manifest.json.<random>.tmp   while the list is rewritten
//     <file stem>.<random>.part    while a copy downloads
//
// Temporary files are never valid names of copies, and the ones left behind
// by a program that ended mid-way are removed at the next start.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace sonvex::commands::media {

inline constexpr std::string_view kInvalidFileName = "Invalid file name";
// The suffix of a download's temporary file.
inline constexpr std::string_view kPartSuffix = ".part";

// The user's offline directory, created with its parents when missing.
// Fails with the path resolver's text ("unknown path") or the I/O error's.
Result<std::filesystem::path> offline_dir(const app::AppHandle& app, const Uuid& user_id);

// A plain name inside the offline directory: 1 to 127 bytes of ASCII
// letters, digits, ".", "_" and "-", not starting with "." (so neither "."
// nor ".."), and none of the directory's own names: not "manifest.json",
// not ending in ".part" or ".tmp" (in any case). No separator, drive letter,
// space or non-ASCII byte can pass. The name unchanged, or "Invalid file
// name".
Result<std::string> check_file_name(std::string_view name);

// Removes the temporary files left in every user's offline directory, for
// start-up, before any command can run.
void remove_leftovers(const app::AppHandle& app);

}  // namespace sonvex::commands::media
