/*
 * Empties or replaces the stored descriptor before closing the old one, so it is never closed
 * twice.
 */
#include "platform/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace sonvex::platform {

void UniqueFd::reset(int fd) noexcept {
  const int old = std::exchange(m_fd, fd);
  // Resetting to the descriptor already held leaves it open.
  if (old >= 0 && old != fd) ::close(old);
}

int UniqueFd::close() noexcept {
  const int fd = release();
  if (fd < 0 || ::close(fd) == 0) return 0;
  return errno;
}

}  // namespace sonvex::platform
