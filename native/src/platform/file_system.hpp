#pragma once
// The file-system calls the native core needs beyond std::filesystem: stat
// with the device and inode (to guard walks against directory cycles),
// directory listings that never follow links below the directory opened,
// the fully resolved path of a folder, whole-file reads and a write that
// replaces its target through a rename.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secure.hpp"

namespace sonvex::platform {

enum class FileKind { Regular, Directory, Symlink, Other };

struct FileInfo {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;  // bytes
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool same_file(const FileInfo& o) const { return device == o.device && inode == o.inode; }
};

// stat(2), following links. Fails with the I/O error text.
Result<FileInfo> metadata(const std::filesystem::path& path);

// realpath(3): absolute, every link resolved. Fails with the I/O error text.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// A directory opened for listing. Children are opened relative to it and
// never through a link, so a walk stays inside the tree it started in even
// when entries are swapped for links meanwhile.
class Directory {
 public:
  struct Entry {
    std::string name;  // as the listing gives it: bytes, maybe not UTF-8
    FileInfo info;     // of the entry itself (links not followed)
  };

  // Opens `path`, following links unless told not to follow a link in its
  // last component. Nothing, with errno set, when it cannot be opened or is
  // not a directory.
  static std::unique_ptr<Directory> open(const std::filesystem::path& path, bool follow_links = true);
  // Opens the sub-directory `name`; nothing when it is a link, is not a
  // directory or cannot be opened.
  std::unique_ptr<Directory> open_child(const std::string& name) const;

  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  const FileInfo& info() const { return m_info; }

  // Calls `fn` for each entry in the order the system lists them, without
  // "." and "..". Entries whose attributes cannot be read are left out.
  void for_each(const std::function<void(const Entry&)>& fn) const;

 private:
  Directory(int fd, FileInfo info) : m_fd(fd), m_info(info) {}
  int m_fd;
  FileInfo m_info;
};

// The whole file. Fails with the I/O error text.
Result<Bytes> read_file(const std::filesystem::path& path);
// The same, but nothing when the file does not exist (and only then).
Result<std::optional<Bytes>> read_file_if_exists(const std::filesystem::path& path);

// Writes `bytes` to `temp` (created or truncated), flushes it to disk and
// renames it over `target`. On failure the target is unchanged and the
// temporary file may stay behind; the I/O error text is returned.
Status write_file_replacing(const std::filesystem::path& target, const std::filesystem::path& temp,
                            std::string_view bytes);

}  // namespace sonvex::platform
