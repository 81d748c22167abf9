#pragma once
// The file-system calls the native core needs beyond std::filesystem, where
// the exact system behaviour matters to the callers: stat with the device and
// inode (to guard walks against directory cycles), directory listings that
// never follow links below the directory opened, the fully resolved path of a
// folder, whole-file reads, a write that replaces its target through a
// rename, and creation modes and appends that never create. Failures are the
// I/O error's text: "<system message> (os error N)".
//
// What the program creates is private to the user: directories 0700, files
// 0600. Reads take regular files only: a FIFO or a device in place of a file
// is refused at once instead of blocking the reader or feeding it endlessly.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secure.hpp"
#include "platform/unique_fd.hpp"

namespace sonvex::platform {

enum class FileKind { Regular, Directory, Symlink, Other };

struct FileInfo {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;  // bytes
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool same_file(const FileInfo& o) const { return device == o.device && inode == o.inode; }
};

// Whether links in a path are followed: everywhere; not in the last
// component; or in no component at all, so that a path which reaches its
// file through a linked directory is refused as well (for paths that must
// stay inside the tree they name, whatever was swapped for a link in it).
enum class Links { Follow, NoFollow, NoFollowAnywhere };

// stat(2), following links; otherwise a link in the last component is
// described itself (FileKind::Symlink), and with NoFollowAnywhere a link on
// the way fails ("Too many levels of symbolic links (os error 40)"). Fails
// with the I/O error text.
Result<FileInfo> metadata(const std::filesystem::path& path, Links links = Links::Follow);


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

  // Removes the entry `name` (a file or a link, never a directory, never
  // what a link points to); a failure is ignored.
  void remove_quietly(const std::string& name) const;

 private:
  Directory(int fd, FileInfo info) : m_fd(fd), m_info(info) {}
  int m_fd;
  FileInfo m_info;
};

// The text of a read refused because the path names something other than a
// regular file (a FIFO, a socket, a device).
inline constexpr std::string_view kNotRegularFile = "Not a regular file";


// The whole file. Fails with the I/O error text; a link that is not to be
// followed is refused ("Too many levels of symbolic links (os error 40)").
Result<Bytes> read_file(const std::filesystem::path& path, Links links = Links::Follow);
// The same, but nothing when the file does not exist (and only then).
Result<std::optional<Bytes>> read_file_if_exists(const std::filesystem::path& path);
// Up to `length` bytes from byte `offset` on: fewer only where the file ends
// first, none from its end on. Fails with the I/O error text.
Result<Bytes> read_file_range(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length);

// A regular file opened once for reading at any offset (pread(2)), by any
// number of threads at once; the descriptor is closed with the object. The
// file is the one opened: a later rename or unlink of its path does not
// change what is read.
class RandomAccessFile {
 public:
  // Opens a regular file (as read_file_range does), following links as told;
  // fails with the I/O error text.
  static Result<RandomAccessFile> open(const std::filesystem::path& path, Links links = Links::Follow);

  // fstat(2) of the file opened: what a check of the file must look at, so
  // that it checks the file that is then read, whatever the path names by
  // now.
  Result<FileInfo> info() const;

  // Fills `out` from byte `offset` on and answers how many bytes came: fewer
  // only where the file ends. An offset past what off_t holds is refused
  // ("Invalid argument (os error 22)").
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // The same into the buffers one after the other, as if they were one (a
  // single preadv(2) where it can): the bytes from `offset` on fill `outs[0]`,
  // then `outs[1]`, and so on. More than kMaxReadBuffers buffers are refused
  // ("Invalid argument (os error 22)").
  static constexpr std::size_t kMaxReadBuffers = 64;
  Result<std::size_t> read_at(std::uint64_t offset, std::span<const std::span<std::uint8_t>> outs) const;
  // Up to `length` bytes from `offset`, as read_file_range.
  Result<Bytes> read_range(std::uint64_t offset, std::uint64_t length) const;
  // Tells the system the file will be read front to back, so that it reads
  // further ahead. Nothing happens where it cannot.
  void advise_sequential() const;

 private:
  explicit RandomAccessFile(UniqueFd fd) : m_fd(std::move(fd)) {}
  UniqueFd m_fd;
};

// A buffer whose start is aligned to the page (4096 bytes), for reads and
// writes that fill it at once: the kernel copies to and from page-aligned
// memory fastest. Its bytes are not set to any value.
//
// A buffer of kHugeSize bytes or more is mapped on its own, starting on a
// 2 MiB boundary, and backed by 2 MiB pages where the system allows: its
// first use then costs one page fault per 2 MiB instead of one per 4 KiB
// page, and each fault costs the kernel far more than the copy of the page
// (tens of microseconds where the system runs in a virtual machine).
class PageAlignedBuffer {
 public:
  static constexpr std::size_t kAlignment = 4096;
  static constexpr std::size_t kHugeSize = std::size_t{2} << 20;
  explicit PageAlignedBuffer(std::size_t size);
  std::uint8_t* data() const { return m_bytes.get(); }
  std::size_t size() const { return m_size; }
  std::span<std::uint8_t> span() const { return {m_bytes.get(), m_size}; }

 private:
  struct Free {
    std::size_t mapped;  // the length of its own mapping; 0 for heap memory
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t[], Free> m_bytes;
  std::size_t m_size;
};

// A file written through one descriptor, front to back or at given offsets,
// closed with the object; close() is for callers that must hear of a failed
// close.
class FileWriter {
 public:
  // Creates `path` (mode 0600) or empties the file there.
  static Result<FileWriter> create(const std::filesystem::path& path);
  // Creates "<dir>/<stem>.<12 random hex digits><suffix>" (mode 0600), a name
  // no file had: created exclusively, so never through a link planted there.
  static Result<std::pair<FileWriter, std::filesystem::path>> create_unique(const std::filesystem::path& dir,
                                                                          std::string_view stem,
                                                                          std::string_view suffix);

  // All of `data`, writing again until every byte is written.
  Status write(ByteView data);
  // All of `data` at byte `offset` (pwrite(2)), the file position unchanged;
  // several threads may write disjoint ranges at once. A file shorter than
  // `offset` grows, the gap reading as zeros until it is written.
  Status write_at(std::uint64_t offset, ByteView data);
  // Reserves `length` bytes for a file about to be written front to back,
  // where the file system can do so without writing; the writes then skip
  // the allocation work. Nothing happens where it cannot.
  void preallocate_quietly(std::uint64_t length);
  // fsync(2): what was written is on the disk.
  Status sync();
  Status close();

 private:
  explicit FileWriter(UniqueFd fd) : m_fd(std::move(fd)) {}
  UniqueFd m_fd;
};

// rename(2): `from` takes the place of `to`, replacing a file there in one
// step.
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// fsync(2) of a directory: the names created or renamed in it are on the
// disk. A failure is ignored (some file systems cannot).
void sync_directory_quietly(const std::filesystem::path& dir);

// The suffix of the temporary files of write_file_replacing.
inline constexpr std::string_view kReplacingSuffix = ".tmp";

// Writes `bytes` to a new temporary file beside `target`
// ("<target name>.<random>.tmp", see FileWriter::create_unique), flushes it
// to disk and renames it over `target`. On failure the target is unchanged
// and the temporary file is removed; the I/O error text is returned.
Status write_file_replacing(const std::filesystem::path& target, std::string_view bytes);

// Creates the directory and any missing parents, each new one with mode
// 0700; an existing one is fine and keeps its mode.
Status create_directories(const std::filesystem::path& dir);

// create_directories, and an existing directory of the user's own loses any
// access of the group and of others.
Status create_private_directory(const std::filesystem::path& dir);

// Creates `path` empty, or empties it when it exists, and closes it. A new
// file is readable and writable by the user only.
Status create_empty_file(const std::filesystem::path& path);

// Appends all of `data` at the end of an existing file, writing again until
// every byte is written. A missing file is an error: it is never created.
Status append_to_existing_file(const std::filesystem::path& path, ByteView data);

// Deletes a file (never a directory); a failure is ignored: the callers
// clean up on every path and a file that is already gone is fine.
void remove_file_quietly(const std::filesystem::path& path);

}  // namespace sonvex::platform
