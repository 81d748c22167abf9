/*
 * Fills a buffer with random bytes from the system. It asks getrandom first and, on an error other
 * than an interrupting signal, fills the buffer again from its start out of /dev/urandom. If both
 * fail it prints the second error and aborts, so a caller that gets control back has a full
 * buffer.
 */
#include "platform/random.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/unique_fd.hpp"

namespace sonvex::platform {
namespace {

bool fill_getrandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The older interface, for kernels or sandboxes without getrandom(2).
bool fill_urandom(std::span<std::uint8_t> out, int& err) {
  UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd) { err = errno; return false; }
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // End of file sets no errno, so a read of zero bytes is reported as EIO.
    if (n <= 0) { err = n < 0 ? errno : EIO; return false; }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void fill_random(std::span<std::uint8_t> out) {
  if (out.empty() || fill_getrandom(out)) return;
  int err = 0;
  if (fill_urandom(out, err)) return;
  std::fprintf(stderr, "system random source failed: %s (os error %d)\n", std::strerror(err), err);
  std::abort();
}

}  // namespace sonvex::platform
