#pragma once
// Replacing a file atomically: the new content is written to a temporary
// file beside the target (same directory, so the same file system), flushed
// to disk, and renamed over the target in one step. Until commit() nothing
// of the target changes; a staged file that is not committed is removed.

#include <cstdio>
#include <filesystem>
#include <memory>

#include "common/result.hpp"
#include "common/secure.hpp"

namespace sonvex::platform {

class StagedFile {
 public:
  // Creates "<dir>/.<name>.<random>.new" (mode 0600, close-on-exec) beside
  // `target`. Fails with the system's text when the directory takes no new
  // file.
  static Result<StagedFile> create_beside(const std::filesystem::path& target);

  StagedFile(StagedFile&&) noexcept;
  StagedFile& operator=(StagedFile&&) noexcept;
  ~StagedFile();

  Status write(ByteView data);
  // The staged content, for reading back (positioned anywhere).
  std::FILE* file() const;
  const std::filesystem::path& path() const;

  // Gives the staged file the target's permission bits (0755 when the target
  // does not exist), flushes it and its directory to disk and renames it
  // over the target.
  Status commit();
  // Removes the staged file; the target stays as it was.
  void discard();

 private:
  struct State;
  explicit StagedFile(std::unique_ptr<State> s);
  std::unique_ptr<State> m;
};

}  // namespace sonvex::platform
