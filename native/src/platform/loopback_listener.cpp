#include "platform/loopback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/io_error.hpp"

namespace sonvex::platform {
namespace {

int open_reserve() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

LoopbackListener::LoopbackListener(int fd, std::uint16_t port) : m_fd(fd), m_reserve(open_reserve()), m_port(port) {}

LoopbackListener::~LoopbackListener() {
  ::close(m_fd);
  if (m_reserve >= 0) ::close(m_reserve);
}

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::bind() {
  // Non-blocking, so that taking a connection never waits: the wait is the
  // poll in accept(), and a connection gone meanwhile is simply not there.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(IoError::last().text());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const IoError e = IoError::last();
    ::close(fd);
    return fail(e.text());
  }
  return std::unique_ptr<LoopbackListener>(new LoopbackListener(fd, ntohs(addr.sin_port)));
}

std::variant<LoopbackListener::Connection, LoopbackListener::Passing, LoopbackListener::Broken>
LoopbackListener::accept() {
  pollfd p{m_fd, POLLIN, 0};
  if (::poll(&p, 1, -1) < 0) {
    if (errno == EINTR || errno == ENOMEM) return Passing{};
    return Broken{IoError::last().text()};
  }
  // Accepted sockets do not inherit the listener's O_NONBLOCK.
  const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) return Connection{fd};
  const int e = errno;
  switch (e) {
    case EMFILE:
    case ENFILE:
      if (m_reserve >= 0) {
        ::close(m_reserve);
        const int doomed = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (doomed >= 0) ::close(doomed);
        m_reserve = open_reserve();
      } else {
        // No reserve to give up (another thread took the descriptor last
        // time): wait a little rather than spin on the queued connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_reserve = open_reserve();
      }
      return Passing{};
    case ENOBUFS:
    case ENOMEM:
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return Passing{};
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EOPNOTSUPP:
    case EFAULT:
      return Broken{IoError::from_errno(e).text()};
    default:  // EAGAIN (taken back), ECONNABORTED, EINTR, EPROTO, EPERM, errors of the new connection
      return Passing{};
  }
}

}  // namespace sonvex::platform
