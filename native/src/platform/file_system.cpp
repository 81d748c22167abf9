#include "platform/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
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

Result<RandomAccessFile> RandomAccessFile::open(const std::filesystem::path& path, Links links) {
  auto opened = open_regular(path, links);
  if (!opened) return std::move(opened).take_error();
  return RandomAccessFile(std::move(opened).value());
}

Result<FileInfo> RandomAccessFile::info() const {
  struct stat st {};
  if (::fstat(m_fd.get(), &st) != 0) return io_fail(errno);
  return info_of(st);
}

Result<std::size_t> RandomAccessFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // An offset past what off_t holds is refused as the seek would refuse it.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return io_fail(EINVAL);
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;  // nothing can lie there
    const ssize_t n = ::pread(m_fd.get(), out.data() + done, out.size() - done, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_fail(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<std::size_t> RandomAccessFile::read_at(std::uint64_t offset,
                                              std::span<const std::span<std::uint8_t>> outs) const {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return io_fail(EINVAL);
  if (outs.size() > kMaxReadBuffers) return io_fail(EINVAL);
  iovec iov[kMaxReadBuffers];
  std::size_t count = 0;
  for (const auto& out : outs) {
    if (out.empty()) continue;
    iov[count++] = iovec{out.data(), out.size()};
  }
  // Past a short read, the rest of the buffers are read again from where it
  // stopped.
  std::size_t done = 0, first = 0;
  while (first < count) {
    const std::uint64_t at = offset + done;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;  // nothing can lie there
    const ssize_t n = ::preadv(m_fd.get(), iov + first, static_cast<int>(count - first), static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_fail(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    for (std::size_t left = static_cast<std::size_t>(n); left > 0 && first < count;) {
      const std::size_t take = std::min(left, iov[first].iov_len);
      iov[first].iov_base = static_cast<std::uint8_t*>(iov[first].iov_base) + take;
      iov[first].iov_len -= take;
      left -= take;
      if (iov[first].iov_len == 0) ++first;
    }
  }
  return done;
}

void RandomAccessFile::advise_sequential() const {
  (void)::posix_fadvise(m_fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

Result<Bytes> RandomAccessFile::read_range(std::uint64_t offset, std::uint64_t length) const {
  // The buffer grows with what arrives rather than with what was asked for.
  constexpr std::size_t kMaxReserve = std::size_t{8} << 20;
  constexpr std::size_t kReadPiece = std::size_t{1} << 20;
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return io_fail(EINVAL);
  Bytes out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, kMaxReserve)));
  while (out.size() < length) {
    const std::size_t have = out.size();
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - have, kReadPiece));
    out.resize(have + piece);
    auto n = read_at(offset + have, std::span(out.data() + have, piece));
    if (!n) return std::move(n).take_error();
    out.resize(have + *n);
    if (*n < piece) break;
  }
  return out;
}

Result<Bytes> read_file_range(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length) {
  auto file = RandomAccessFile::open(path);
  if (!file) return std::move(file).take_error();
  return file->read_range(offset, length);
}

PageAlignedBuffer::PageAlignedBuffer(std::size_t size) : m_bytes(nullptr, Free{0}), m_size(size) {
  // Whole pages either way: aligned_alloc wants a multiple of the alignment.
  const std::size_t rounded = std::max<std::size_t>((size + kAlignment - 1) / kAlignment * kAlignment, kAlignment);
  if (size < kHugeSize) {
    void* p = std::aligned_alloc(kAlignment, rounded);
    if (p == nullptr) throw std::bad_alloc();
    m_bytes.reset(static_cast<std::uint8_t*>(p));
    return;
  }
  // Mapped with room to start on a 2 MiB boundary; the pieces before and
  // after the aligned range are unmapped again.
  const std::size_t span = rounded + kHugeSize;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto at = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = (at + kHugeSize - 1) / kHugeSize * kHugeSize;
  if (start != at) ::munmap(raw, start - at);
  if (const std::size_t tail = at + span - (start + rounded); tail != 0) {
    ::munmap(reinterpret_cast<void*>(start + rounded), tail);
  }
  // Only advice: without it (or where the system has no such pages) the
  // buffer is backed by ordinary pages.
  (void)::madvise(reinterpret_cast<void*>(start), rounded, MADV_HUGEPAGE);
  m_bytes = std::unique_ptr<std::uint8_t[], Free>(reinterpret_cast<std::uint8_t*>(start), Free{rounded});
}

void PageAlignedBuffer::Free::operator()(std::uint8_t* p) const {
  if (mapped != 0) {
    ::munmap(p, mapped);
  } else {
    std::free(p);
  }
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

Status FileWriter::write_at(std::uint64_t offset, ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const std::uint64_t at = offset + done;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return io_fail(EFBIG);
    const ssize_t n = ::pwrite(m_fd.get(), data.data() + done, data.size() - done, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_fail(errno);
    }
    if (n == 0) return io_fail(EIO);  // as write(): no progress on a regular file
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void FileWriter::preallocate_quietly(std::uint64_t length) {
  // fallocate, not posix_fallocate: the latter falls back to writing zeros.
  if (length != 0) (void)::fallocate(m_fd.get(), 0, 0, static_cast<off_t>(length));
}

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

void remove_file_quietly(const std::filesystem::path& path) {
  (void)::unlink(path.c_str());  // never a directory
}

}  // namespace sonvex::platform
