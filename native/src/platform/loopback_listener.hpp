#pragma once
// A listening TCP socket on 127.0.0.1, on a port the system chooses, whose
// accept loop survives the failures that pass: a connection aborted before
// it was taken, a signal, and running out of descriptors. For the last it
// keeps one descriptor in reserve, gives it up to take the waiting
// connection and close it at once (so the client is not left hanging and
// the loop does not spin on it), then takes the reserve back.

#include <cstdint>
#include <memory>
#include <variant>

#include "common/result.hpp"

namespace sonvex::platform {

class LoopbackListener {
 public:
  // Binds 127.0.0.1:0 and listens. Fails with the system's error text.
  static Result<std::unique_ptr<LoopbackListener>> bind();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return m_port; }

  struct Connection {
    int fd;  // close-on-exec; the caller owns it
  };
  struct Passing {};  // nothing taken this time; call again
  struct Broken {
    std::string text;  // the listening socket itself is unusable
  };
  // Blocks for the next connection.
  std::variant<Connection, Passing, Broken> accept();

 private:
  LoopbackListener(int fd, std::uint16_t port);
  int m_fd;
  int m_reserve;  // a descriptor held back for the out-of-descriptors case, or -1
  std::uint16_t m_port;
};

}  // namespace sonvex::platform
