#pragma once
// Which files count as audio files, the walk that lists them below a folder,
// and the checks a folder must pass before it is watched.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace sonvex::commands::folders {

inline constexpr const char* kFolderNotOpened = "That folder couldn't be opened";
inline constexpr const char* kNotAFolder = "Pick a folder, not a file";
inline constexpr const char* kAlreadySynced = "That folder is already synced";

struct FoundFile {
  std::filesystem::path path;  // the walked folder joined with the names below it
  std::uint64_t size;          // bytes
};

// By name only: not hidden, extension mp3, m4a, wav, aac, aif, flac or aiff
// in any ASCII case.
bool is_audio_file(const std::filesystem::path& path);

// Appends every audio file below `dir`, depth first in listing order. Links
// are never followed, directories whose name starts with "." are skipped,
// and a directory that is its own ancestor (a bind mount) is not entered
// again. Unreadable directories and entries are left out silently.
void collect_audio_files(const std::filesystem::path& dir, std::vector<FoundFile>& out);

// The length of the regular file at `path`, reached through no link at all:
// nothing for a link, for what is not a regular file, and for a path that
// leads through a linked directory, so that a path below a watched folder
// never names a file outside it. For every path that comes from the
// watcher, the queues or the records of imports.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path);

// The folder's canonical path (absolute, every link resolved), or one of the
// three messages above, in that order of checks.
Result<std::filesystem::path> check_new_folder(const std::vector<std::string>& folders, const std::string& picked);

}  // namespace sonvex::commands::folders
