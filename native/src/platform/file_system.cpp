#include "platform/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "platform/io_error.hpp"

namespace sonvex::platform {
namespace {

FileInfo info_of(const struct stat& st) {
  FileInfo i;
  if (S_ISREG(st.st_mode)) {
    i.kind = FileKind::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    i.kind = FileKind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    i.kind = FileKind::Symlink;
  } else {
    i.kind = FileKind::Other;
  }
  i.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  i.device = static_cast<std::uint64_t>(st.st_dev);
  i.inode = static_cast<std::uint64_t>(st.st_ino);
  return i;
}

Error io_fail(int code) { return fail(IoError::from_errno(code).text()); }

}  // namespace

Result<FileInfo> metadata(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return io_fail(errno);
  return info_of(st);
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  if (path.empty()) return io_fail(ENOENT);
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return io_fail(errno);
  std::filesystem::path out(resolved);
  std::free(resolved);
  return out;
}

Directory::~Directory() {
  if (m_fd >= 0) ::close(m_fd);
}

namespace {

// Takes over `fd` when it is a directory; closes it otherwise, keeping errno.
bool check_directory(int fd, struct stat& st) {
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return true;
  const int e = S_ISDIR(st.st_mode) ? errno : ENOTDIR;
  ::close(fd);
  errno = e;
  return false;
}

}  // namespace

std::unique_ptr<Directory> Directory::open(const std::filesystem::path& path, bool follow_links) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (!check_directory(fd, st)) return nullptr;
  return std::unique_ptr<Directory>(new Directory(fd, info_of(st)));
}

std::unique_ptr<Directory> Directory::open_child(const std::string& name) const {
  int fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (!check_directory(fd, st)) return nullptr;
  return std::unique_ptr<Directory>(new Directory(fd, info_of(st)));
}

void Directory::for_each(const std::function<void(const Entry&)>& fn) const {
  // The listing gets a descriptor of its own so that this one stays usable
  // for openat and a second listing starts at the beginning.
  int dup_fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup_fd < 0) return;
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    ::close(dup_fd);
    return;
  }
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(dir);
    if (ent == nullptr) break;  // end, or an unreadable listing
    const char* n = ent->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    struct stat st {};
    if (::fstatat(m_fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    fn(Entry{std::string(n), info_of(st)});
  }
  ::closedir(dir);
}

namespace {

// Reads the whole file; the errno of a failure in `error`.
std::optional<Bytes> read_all(const std::filesystem::path& path, int& error) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) {
    error = errno;
    return std::nullopt;
  }
  Bytes out;
  struct stat st {};
  if (::fstat(f.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

}  // namespace

Result<Bytes> read_file(const std::filesystem::path& path) {
  int error = 0;
  auto bytes = read_all(path, error);
  if (!bytes) return io_fail(error);
  return std::move(*bytes);
}

Result<std::optional<Bytes>> read_file_if_exists(const std::filesystem::path& path) {
  int error = 0;
  auto bytes = read_all(path, error);
  if (!bytes && error == ENOENT) return std::optional<Bytes>();
  if (!bytes) return io_fail(error);
  return bytes;
}

Result<Bytes> read_file_range(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length) {
  // The buffer grows with what arrives rather than with what was asked for.
  constexpr std::size_t kMaxReserve = std::size_t{8} << 20;
  constexpr std::size_t kReadPiece = std::size_t{1} << 20;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return io_fail(errno);
  // An offset past what off_t holds is refused by the seek itself.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return io_fail(EINVAL);
  if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return io_fail(errno);
  Bytes out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, kMaxReserve)));
  while (out.size() < length) {
    const std::size_t have = out.size();
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - have, kReadPiece));
    out.resize(have + piece);
    ssize_t n;
    do {
      n = ::read(fd.get(), out.data() + have, piece);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return io_fail(errno);
    out.resize(have + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return out;
}

namespace {

Status write_all(int fd, ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_fail(errno);
    }
    if (n == 0) return io_fail(EIO);  // no progress on a regular file: give up rather than spin
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status close_reporting(UniqueFd& fd) {
  if (int e = fd.close(); e != 0) return io_fail(e);
  return {};
}

}  // namespace

Result<FileWriter> FileWriter::create(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return io_fail(errno);
  return FileWriter(std::move(fd));
}

Status FileWriter::write(ByteView data) { return write_all(m_fd.get(), data); }

Status FileWriter::sync() {
  if (::fsync(m_fd.get()) != 0) return io_fail(errno);
  return {};
}

Status FileWriter::close() { return close_reporting(m_fd); }

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return io_fail(errno);
  return {};
}

Status write_file_replacing(const std::filesystem::path& target, const std::filesystem::path& temp,
                            std::string_view bytes) {
  auto file = FileWriter::create(temp);
  if (!file) return std::move(file).take_error();
  if (auto st = file->write(as_bytes(bytes)); !st) return st;
  // The rename must not reach the disk before the bytes do, or a crash
  // could leave an empty file behind.
  if (auto st = file->sync(); !st) return st;
  if (auto st = file->close(); !st) return st;
  return rename_file(temp, target);
}

Status create_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return io_fail(ec.value());
  return {};
}

Status create_empty_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return io_fail(errno);
  return close_reporting(fd);
}

Status append_to_existing_file(const std::filesystem::path& path, ByteView data) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd) return io_fail(errno);
  if (auto st = write_all(fd.get(), data); !st) return st;
  return close_reporting(fd);
}

void preallocate_quietly(std::FILE* file, std::uint64_t length) {
  // fallocate, not posix_fallocate: the latter falls back to writing zeros.
  if (length != 0) (void)::fallocate(::fileno(file), 0, 0, static_cast<off_t>(length));
}

void remove_file_quietly(const std::filesystem::path& path) {
  (void)::unlink(path.c_str());  // never a directory
}

}  // namespace sonvex::platform
