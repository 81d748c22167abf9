#include "platform/socket_stream.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <cerrno>

namespace sonvex::platform {

SocketStream::~SocketStream() {
  if (m_fd >= 0) ::close(m_fd);
}

void SocketStream::set_no_delay() {
  const int on = 1;
  ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void SocketStream::shutdown() { ::shutdown(m_fd, SHUT_RDWR); }

std::size_t SocketStream::receive(iovec* iov, std::size_t count, boost::system::error_code& ec) {
  ec = {};
  if (count == 0) return 0;
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = count;
  for (;;) {
    const ssize_t n = ::recvmsg(m_fd, &msg, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
      ec = boost::asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    ec.assign(errno, boost::system::system_category());
    return 0;
  }
}

std::size_t SocketStream::send(iovec* iov, std::size_t count, boost::system::error_code& ec) {
  ec = {};
  if (count == 0) return 0;
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = count;
  for (;;) {
    const ssize_t n = ::sendmsg(m_fd, &msg, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    ec.assign(errno, boost::system::system_category());
    return 0;
  }
}

}  // namespace sonvex::platform
