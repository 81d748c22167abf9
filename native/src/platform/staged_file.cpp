/*
 * Stages new content in a hidden sibling of the target through a stdio stream, then renames it
 * into place. The calls run create_beside, any number of writes, then commit or discard. `done` in
 * the shared State marks that one of those two has finished, so the destructor's discard does
 * nothing after a commit but still removes the file after a failed one. Once either has finished,
 * `file` is null and no more data may be written.
 */
#include "platform/staged_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/encoding.hpp"
#include "platform/io_error.hpp"
#include "platform/random.hpp"
#include "platform/unique_fd.hpp"

namespace sonvex::platform {

struct StagedFile::State {
  std::filesystem::path target;
  std::filesystem::path path;
  std::FILE* file = nullptr;
  bool done = false;
};

namespace {

Error io_fail(const std::string& what, const std::filesystem::path& p) {
  return fail(what + " " + p.string() + ": " + IoError::last().text());
}

}  // namespace

StagedFile::StagedFile(std::unique_ptr<State> s) : m(std::move(s)) {}
StagedFile::StagedFile(StagedFile&&) noexcept = default;
StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    m = std::move(other.m);
  }
  return *this;
}
StagedFile::~StagedFile() { discard(); }

Result<StagedFile> StagedFile::create_beside(const std::filesystem::path& target) {
  auto s = std::make_unique<State>();
  std::error_code ec;
  // Made absolute at once, so a later change of working directory cannot redirect the rename.
  s->target = std::filesystem::absolute(target, ec);
  if (ec) return fail("Couldn't find " + target.string() + ": " + ec.message());
  std::uint8_t rnd[6];
  fill_random(rnd);
  // Six random bytes give twelve hex digits: "a.conf" is staged as ".a.conf.<12 digits>.new".
  s->path = s->target.parent_path() / ("." + s->target.filename().string() + "." + hex_lower(rnd) + ".new");
  const int fd = ::open(s->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return io_fail("Couldn't create", s->path);
  s->file = ::fdopen(fd, "w+b");
  if (s->file == nullptr) {
    auto err = io_fail("Couldn't open", s->path);
    ::close(fd);
    ::unlink(s->path.c_str());
    return err;
  }
  return StagedFile(std::move(s));
}

Status StagedFile::write(ByteView data) {
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), m->file) != data.size()) {
    return io_fail("Couldn't write", m->path);
  }
  return {};
}

std::FILE* StagedFile::file() const { return m->file; }
const std::filesystem::path& StagedFile::path() const { return m->path; }

Status StagedFile::commit() {
  mode_t mode = 0755;
  struct stat st{};
  if (::stat(m->target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  const int fd = ::fileno(m->file);
  // fflush must come before fsync, which sees only what stdio has handed to the kernel; both
  // precede the rename, so the target's name never points at content not yet on disk.
  if (std::fflush(m->file) != 0 || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    return io_fail("Couldn't write", m->path);
  }
  if (::rename(m->path.c_str(), m->target.c_str()) != 0) return io_fail("Couldn't replace", m->target);
  std::fclose(m->file);
  m->file = nullptr;
  m->done = true;
  // Makes the rename itself durable. The target is already replaced here, so a failure is not
  // reported.
  if (const UniqueFd dir(::open(m->target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) {
    (void)::fsync(dir.get());
  }
  return {};
}

void StagedFile::discard() {
  if (!m || m->done) return;
  if (m->file != nullptr) std::fclose(m->file);
  m->file = nullptr;
  ::unlink(m->path.c_str());
  m->done = true;
}

}  // namespace sonvex::platform
