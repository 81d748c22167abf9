#include "platform/socket_stream.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace sonvex::platform {
namespace {

using Clock = SocketStream::Clock;

// poll(2) of one descriptor until `until` (at least one look, even when it
// has passed): true when `events` came; false with `ec` set when the time ran
// out or poll failed.
bool wait_until(int fd, short events, Clock::time_point until, boost::system::error_code& ec) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX)));
    if (n > 0) return true;
    if (n == 0) {
      ec = boost::asio::error::timed_out;
      return false;
    }
    if (errno == EINTR) continue;
    ec.assign(errno, boost::system::system_category());
    return false;
  }
}

// SO_RCVTIMEO / SO_SNDTIMEO: none is no limit (zero to the system); a
// limit is at least a microsecond, since zero would mean none.
bool set_socket_timeout(int fd, int option, std::optional<Clock::duration> timeout) {
  timeval tv{};
  if (timeout) {
    const auto us = std::max<std::int64_t>(std::chrono::ceil<std::chrono::microseconds>(*timeout).count(), 1);
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  }
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

}  // namespace

SocketStream::~SocketStream() {
  if (m_fd >= 0) ::close(m_fd);
}

void SocketStream::set_no_delay() {
  const int on = 1;
  ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void SocketStream::shutdown() { ::shutdown(m_fd, SHUT_RDWR); }

void SocketStream::set_receive_timeout(std::optional<Clock::duration> timeout) {
  // Kept only once the socket has it, so that a failed call is tried again.
  if (timeout == m_receive_timeout) return;
  if (set_socket_timeout(m_fd, SO_RCVTIMEO, timeout)) m_receive_timeout = timeout;
}

void SocketStream::set_send_timeout(std::optional<Clock::duration> timeout) {
  if (timeout == m_send_timeout) return;
  if (set_socket_timeout(m_fd, SO_SNDTIMEO, timeout)) m_send_timeout = timeout;
}

void SocketStream::note_progress() {
  m_progress.store(std::max<Clock::rep>(Clock::now().time_since_epoch().count(), 1), std::memory_order_relaxed);
}

std::optional<SocketStream::Clock::time_point> SocketStream::last_progress() const {
  const Clock::rep at = m_progress.load(std::memory_order_relaxed);
  if (at == 0) return std::nullopt;
  return Clock::time_point(Clock::duration(at));
}

std::size_t SocketStream::receive(iovec* iov, std::size_t count, boost::system::error_code& ec) {
  ec = {};
  if (count == 0) return 0;
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = count;
  for (;;) {
    // What is there already is taken at once, without a look first; only
    // an empty socket is waited on, up to the deadline. Past the deadline
    // only what is already there is taken; what a request may bring is
    // bounded, so a sender as fast as we read still ends.
    const ssize_t n = ::recvmsg(m_fd, &msg, m_receive_deadline ? MSG_DONTWAIT : 0);
    if (n > 0) {
      note_progress();
      return static_cast<std::size_t>(n);
    }
    if (n == 0) {
      ec = boost::asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (m_receive_deadline && would_block(errno)) {
      if (!wait_until(m_fd, POLLIN, *m_receive_deadline, ec)) return 0;
      continue;
    }
    // Without a deadline the read blocks, for at most the receive timeout.
    ec = would_block(errno) ? boost::asio::error::timed_out
                            : boost::system::error_code(errno, boost::system::system_category());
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
    // Blocks while the peer's window is full, for at most the send timeout
    // without a byte taken: then it fails, or returns what went out.
    const ssize_t n = ::sendmsg(m_fd, &msg, MSG_NOSIGNAL);
    if (n > 0) note_progress();
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    ec = would_block(errno) ? boost::asio::error::timed_out
                            : boost::system::error_code(errno, boost::system::system_category());
    return 0;
  }
}

}  // namespace sonvex::platform
