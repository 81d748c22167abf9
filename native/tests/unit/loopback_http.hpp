#pragma once
// A minimal HTTP/1.1 server on 127.0.0.1 for client tests. It records each
// request as it came off the wire (head bytes, method, target, headers in
// order, body, whether the body was chunked) and answers with what the
// handler returns: raw response bytes, or nothing to close the connection
// without an answer. One connection at a time, each closed after its answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sonvex::test {

class LoopbackHttpServer {
 public:
  struct Request {
    std::string head;  // request line and header lines, as received
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool chunked = false;

    std::optional<std::string> header(std::string_view name) const {
      for (const auto& [k, v] : headers) {
        if (lower(k) == lower(std::string(name))) return v;
      }
      return std::nullopt;
    }
  };
  // Raw answer bytes; std::nullopt closes without answering.
  using Handler = std::function<std::optional<std::string>(const Request&)>;

  explicit LoopbackHttpServer(Handler handler) : m_handler(std::move(handler)) {
    ::setenv("no_proxy", "*", 1);  // the tests' clients must reach it directly, whatever the environment says
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 16) != 0) {
      throw std::runtime_error("loopback server: cannot listen");
    }
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    if (::pipe(m_stop) != 0) throw std::runtime_error("loopback server: pipe");
    m_thread = std::thread([this] { run(); });
  }
  ~LoopbackHttpServer() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_cv.notify_all();
    (void)!::write(m_stop[1], "x", 1);
    m_thread.join();
    ::close(m_listen);
    ::close(m_stop[0]);
    ::close(m_stop[1]);
  }

  std::uint16_t port() const { return m_port; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  // For handlers that must never answer: blocks until the server stops.
  void wait_for_stop() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_stopping; });
  }

  static std::string answer(int status, std::string_view body = "", std::string extra_headers = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra_headers + "\r\n" + std::string(body);
  }

 private:
  static std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  void run() {
    for (;;) {
      pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      int c = ::accept(m_listen, nullptr, nullptr);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }

  // Reads into buf until it holds `want` bytes; false when the peer or the server stops first.
  bool fill(int c, std::string& buf, std::size_t want) {
    char tmp[65536];
    while (buf.size() < want) {
      pollfd fds[2] = {{c, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return false;
      ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<std::size_t>(n));
    }
    return true;
  }

  bool read_line(int c, std::string& buf, std::size_t& pos, std::string& line) {
    for (;;) {
      auto e = buf.find("\r\n", pos);
      if (e != std::string::npos) {
        line = buf.substr(pos, e - pos);
        pos = e + 2;
        return true;
      }
      if (!fill(c, buf, buf.size() + 1)) return false;
    }
  }

  void serve(int c) {
    std::string buf;
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(c, buf, buf.size() + 1)) return;
    }
    Request r;
    r.head = buf.substr(0, end + 2);
    std::size_t pos = 0;
    auto next_line = [&](std::string& out) {
      auto e = r.head.find("\r\n", pos);
      if (e == std::string::npos) return false;
      out = r.head.substr(pos, e - pos);
      pos = e + 2;
      return true;
    };
    std::string line;
    next_line(line);
    auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (next_line(line)) {
      auto colon = line.find(':');
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), v);
    }
    std::size_t body_at = end + 4;
    if (auto te = r.header("transfer-encoding"); te && lower(*te).find("chunked") != std::string::npos) {
      r.chunked = true;
      std::size_t p = body_at;
      for (;;) {
        std::string size_line;
        if (!read_line(c, buf, p, size_line)) return;
        std::size_t n = std::stoul(size_line, nullptr, 16);
        if (n == 0) break;
        if (!fill(c, buf, p + n + 2)) return;
        r.body.append(buf, p, n);
        p += n + 2;
      }
    } else if (auto cl = r.header("content-length")) {
      std::size_t n = std::stoul(*cl);
      if (!fill(c, buf, body_at + n)) return;
      r.body = buf.substr(body_at, n);
    }
    {
      std::lock_guard lock(m_mutex);
      m_requests.push_back(r);
    }
    std::optional<std::string> out = m_handler(r);
    if (!out) return;
    std::size_t sent = 0;
    while (sent < out->size()) {
      ssize_t n = ::send(c, out->data() + sent, out->size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(c, SHUT_WR);
    // Let the client read everything before the socket goes away.
    std::string rest;
    while (fill(c, rest, rest.size() + 1)) {
    }
  }

  Handler m_handler;
  int m_listen = -1;
  int m_stop[2] = {-1, -1};
  std::uint16_t m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stopping = false;
  std::vector<Request> m_requests;
};

}  // namespace sonvex::test
