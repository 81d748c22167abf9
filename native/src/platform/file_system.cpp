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
#include <utility>
#include <vector>

#include "common/encoding.hpp"
#include "platform/io_error.hpp"
#include "platform/random.hpp"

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

namespace {

// The directory that holds the last component of `path`, reached from "/"
// (or the working directory) one component at a time, never through a link.
// `last` is that component ("." for a path that has none, such as "/").
Result<UniqueFd> open_parent_without_links(const std::filesystem::path& path, std::string& last) {
  const std::string& p = path.native();
  if (p.empty()) return io_fail(ENOENT);
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < p.size();) {
    const std::size_t j = std::min(p.find('/', i), p.size());
    if (j > i && p.compare(i, j - i, ".") != 0) parts.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  last = parts.empty() ? "." : parts.back();
  // O_PATH: passing through a directory needs search permission only.
  UniqueFd dir(::open(p.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return io_fail(errno);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    UniqueFd next(::openat(dir.get(), parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return io_fail(errno);
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return io_fail(errno);
    if (S_ISLNK(st.st_mode)) return io_fail(ELOOP);
    if (!S_ISDIR(st.st_mode)) return io_fail(ENOTDIR);
    dir = std::move(next);
  }
  return dir;
}

}  // namespace

Result<FileInfo> metadata(const std::filesystem::path& path, Links links) {
  struct stat st {};
  if (links == Links::NoFollowAnywhere) {
    std::string last;
    auto parent = open_parent_without_links(path, last);
    if (!parent) return std::move(parent).take_error();
    if (::fstatat(parent->get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return io_fail(errno);
    return info_of(st);
  }
  const int r = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (r != 0) return io_fail(errno);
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

void Directory::remove_quietly(const std::string& name) const { (void)::unlinkat(m_fd, name.c_str(), 0); }

namespace {

// Opens a file for reading. O_NONBLOCK keeps the open of a FIFO from
// waiting for a writer; what is not a regular file is then refused.
// `missing` (when given) tells a file that is not there from other failures.
Result<UniqueFd> open_regular(const std::filesystem::path& path, Links links, bool* missing = nullptr) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::Follow ? 0 : O_NOFOLLOW);
  UniqueFd f;
  if (links == Links::NoFollowAnywhere) {
    std::string last;
    auto parent = open_parent_without_links(path, last);
    if (!parent) return std::move(parent).take_error();
    f.reset(::openat(parent->get(), last.c_str(), flags));
  } else {
    f.reset(::open(path.c_str(), flags));
  }
  if (!f) {
    if (missing != nullptr) *missing = errno == ENOENT;
    return io_fail(errno);
  }
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return io_fail(errno);
  if (S_ISDIR(st.st_mode)) return io_fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(IoError::from_kind(std::string(kNotRegularFile)).text());
  // Regular files never block; the flag only mattered for what was refused.
  (void)::fcntl(f.get(), F_SETFL, ::fcntl(f.get(), F_GETFL) & ~O_NONBLOCK);
  return f;
}

Result<Bytes> read_all(const std::filesystem::path& path, Links links, bool* missing = nullptr) {
  auto opened = open_regular(path, links, missing);
  if (!opened) return std::move(opened).take_error();
  const UniqueFd f = std::move(opened).value();
  Bytes out;
  struct stat st {};
  if (::fstat(f.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_fail(errno);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

}  // namespace

Result<Bytes> read_file(const std::filesystem::path& path, Links links) { return read_all(path, links); }

Result<std::optional<Bytes>> read_file_if_exists(const std::filesystem::path& path) {
  bool missing = false;
  auto bytes = read_all(path, Links::Follow, &missing);
  if (!bytes && missing) return std::optional<Bytes>();
  if (!bytes) return std::move(bytes).take_error();
  return std::optional<Bytes>(std::move(bytes).value());
}

Result<Bytes> read_file_range(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length) {
  // The buffer grows with what arrives rather than with what was asked for.
  constexpr std::size_t kMaxReserve = std::size_t{8} << 20;
  constexpr std::size_t kReadPiece = std::size_t{1} << 20;
  auto opened = open_regular(path, Links::Follow);
  if (!opened) return std::move(opened).take_error();
  const UniqueFd fd = std::move(opened).value();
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
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return io_fail(errno);
  return FileWriter(std::move(fd));
}

Result<std::pair<FileWriter, std::filesystem::path>> FileWriter::create_unique(const std::filesystem::path& dir,
                                                                              std::string_view stem,
                                                                              std::string_view suffix) {
  for (int attempt = 0;; ++attempt) {
    std::uint8_t rnd[6];
    fill_random(rnd);
    std::string name(stem);
    name.append(".").append(hex_lower(rnd)).append(suffix);
    auto path = dir / name;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return std::pair{FileWriter(std::move(fd)), std::move(path)};
    // Another file under 48 random bits is next to impossible; a few tries
    // keep a planted name from ending the write.
    if (errno != EEXIST || attempt == 3) return io_fail(errno);
  }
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

void sync_directory_quietly(const std::filesystem::path& dir) {
  if (const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); fd) (void)::fsync(fd.get());
}

Status write_file_replacing(const std::filesystem::path& target, std::string_view bytes) {
  const auto dir = target.parent_path();
  auto created = FileWriter::create_unique(dir, target.filename().string(), kReplacingSuffix);
  if (!created) return std::move(created).take_error();
  auto& [file, temp] = *created;
  Status st = file.write(as_bytes(bytes));
  // The rename must not reach the disk before the bytes do, or a crash
  // could leave an empty file behind.
  if (st) st = file.sync();
  if (st) st = file.close();
  if (st) st = rename_file(temp, target);
  if (!st) {
    remove_file_quietly(temp);
    return st;
  }
  sync_directory_quietly(dir);
  return {};
}

Status create_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return io_fail(ENOENT);
  // Each missing component is made here rather than by std::filesystem,
  // whose new directories are 0777 less the umask.
  std::filesystem::path at;
  for (const auto& part : dir) {
    at /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(at.c_str(), 0700) == 0) continue;
    const int e = errno;
    struct stat st {};
    if (e == EEXIST && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return io_fail(e == EEXIST ? ENOTDIR : e);
  }
  return {};
}

Status create_private_directory(const std::filesystem::path& dir) {
  if (auto st = platform::create_directories(dir); !st) return st;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return io_fail(errno);
  if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    if (::chmod(dir.c_str(), st.st_mode & 0700) != 0) return io_fail(errno);
  }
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
