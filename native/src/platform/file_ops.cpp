/*
 * Each function turns the errno of the first step that fails into the error text of its Status;
 * the two quiet ones discard theirs. A UniqueFd holds each descriptor opened here, so early
 * returns close it too.
 */
#include "platform/file_ops.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/io_error.hpp"
#include "platform/unique_fd.hpp"

namespace sonvex::platform {
namespace {

Error io_fail(int code) { return fail(IoError::from_errno(code).text()); }

}  // namespace

Status create_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return io_fail(ec.value());
  return {};
}

Status create_empty_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return io_fail(errno);
  // Closed by hand because some file systems report a failed write only here.
  if (int e = fd.close(); e != 0) return io_fail(e);
  return {};
}

Status append_to_existing_file(const std::filesystem::path& path, ByteView data) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd) return io_fail(errno);
  std::size_t done = 0;
  // If write takes 6 of 10 bytes, the next round offers the last 4. A failure midway leaves the
  // earlier bytes appended.
  while (done < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_fail(errno);
    }
    if (n == 0) return io_fail(EIO);  // no progress on a regular file: give up rather than spin
    done += static_cast<std::size_t>(n);
  }
  if (int e = fd.close(); e != 0) return io_fail(e);
  return {};
}

// Mode 0 also raises the file size to `length`, so writing less leaves zeros at the end.
void preallocate_quietly(std::FILE* file, std::uint64_t length) {
  // fallocate, not posix_fallocate: the latter falls back to writing zeros.
  if (length != 0) (void)::fallocate(::fileno(file), 0, 0, static_cast<off_t>(length));
}

void remove_file_quietly(const std::filesystem::path& path) {
  (void)::unlink(path.c_str());  // never a directory
}

}  // namespace sonvex::platform
