#pragma once
// A connected stream socket used synchronously, in the shape Beast's
// synchronous reads and writes take (read_some / write_some over buffer
// sequences). Blocking calls, interrupted ones retried, no SIGPIPE; the
// descriptor is closed with the object.
//
// A peer must not hold a thread for ever: reads may be given a deadline (a
// request head trickled byte by byte still ends there) or, without one, a
// timeout for their first byte (the wait for a next request), and sends a
// timeout that restarts with every byte the peer takes (a peer that stops
// reading is given up on; one that reads slowly is not). All fail with
// boost::asio::error::timed_out. The timeouts are the socket's own
// (SO_RCVTIMEO, SO_SNDTIMEO), so that a read or a send that has to wait is
// one blocking call rather than a try, a poll and a second try.

#include <sys/uio.h>

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstddef>
#include <optional>

namespace sonvex::platform {

class SocketStream {
 public:
  explicit SocketStream(int fd) : m_fd(fd) {}
  ~SocketStream();
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  using Clock = std::chrono::steady_clock;

  // Small answers go out at once instead of waiting for the peer's delayed ACK.
  void set_no_delay();
  // Ends both directions; the peer sees the end of the stream. Safe from
  // another thread while this one waits in a read or a send, which then
  // ends (the end of the stream, or a broken pipe).
  void shutdown();

  // Reads from now on fail once `deadline` has passed; none: no limit but
  // the receive timeout.
  void set_receive_deadline(std::optional<Clock::time_point> deadline) { m_receive_deadline = deadline; }
  // Without a deadline, a read fails when nothing comes for this long; none:
  // no limit. Setting the same timeout again costs nothing.
  void set_receive_timeout(std::optional<Clock::duration> timeout);
  // A send fails when the peer takes no byte for this long; none: no limit.
  void set_send_timeout(std::optional<Clock::duration> timeout);
  // When a read or a send last moved a byte; none before the first. Safe
  // from any thread.
  std::optional<Clock::time_point> last_progress() const;
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    iovec iov[kMaxIov];
    return receive(iov, gather<iovec>(buffers, iov), ec);
  }
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    iovec iov[kMaxIov];
    return send(iov, gather<iovec>(buffers, iov), ec);
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    boost::system::error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  static constexpr std::size_t kMaxIov = 16;
  void note_progress();

  template <class Iov, class Buffers>
  static std::size_t gather(const Buffers& buffers, Iov* iov) {
    std::size_t n = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && n < kMaxIov; ++it) {
      const auto b = *it;
      if (b.size() == 0) continue;
      iov[n].iov_base = const_cast<void*>(static_cast<const void*>(b.data()));
      iov[n].iov_len = b.size();
      ++n;
    }
    return n;
  }
  // 0 bytes with an empty `ec` only for an empty buffer sequence; the end of
  // the stream is boost::asio::error::eof.
  std::size_t receive(iovec* iov, std::size_t count, boost::system::error_code& ec);
  std::size_t send(iovec* iov, std::size_t count, boost::system::error_code& ec);

  int m_fd;
  // Clock ticks since its epoch; 0 before the first byte.
  std::atomic<Clock::rep> m_progress{0};
  std::optional<Clock::time_point> m_receive_deadline;
  std::optional<Clock::duration> m_receive_timeout;
  std::optional<Clock::duration> m_send_timeout;
};

}  // namespace sonvex::platform
