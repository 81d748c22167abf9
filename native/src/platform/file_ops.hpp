#pragma once
// File operations whose exact system behaviour matters to the callers
// (creation modes, append without creation). Failures are the I/O error's
// text: "<system message> (os error N)".

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "common/result.hpp"
#include "common/secure.hpp"

namespace sonvex::platform {

// Creates the directory and any missing parents; an existing one is fine.
Status create_directories(const std::filesystem::path& dir);

// Creates `path` empty, or empties it when it exists, and closes it. A new
// file is readable and writable by the user only.
Status create_empty_file(const std::filesystem::path& path);

// Appends all of `data` at the end of an existing file, writing again until
// every byte is written. A missing file is an error: it is never created.
Status append_to_existing_file(const std::filesystem::path& path, ByteView data);

// Deletes a file (never a directory); a failure is ignored: the callers
// clean up on every path and a file that is already gone is fine.
void remove_file_quietly(const std::filesystem::path& path);

// Reserves `length` bytes for an open file that is about to be written
// front to back, where the file system can do so without writing; the
// writes then skip the allocation work. Nothing happens where it cannot.
void preallocate_quietly(std::FILE* file, std::uint64_t length);

}  // namespace sonvex::platform
