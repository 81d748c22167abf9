#include "playback/server.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/loopback_listener.hpp"
#include "platform/socket_stream.hpp"
#include "platform/thread.hpp"
#include "playback/connection_table.hpp"
#include "playback/range.hpp"
#include "playback/reader.hpp"
#include "playback/stream_body.hpp"
#include "playback/token.hpp"

namespace sonvex::playback {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Request = http::request<http::string_body>;

// What a request may bring; more ends its connection. The endpoint reads no
// request body, but a client may send one.
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;
// What one read between requests takes in: a request head fits.
constexpr std::size_t kFirstBytes = 4096;

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

// Asio's own completion conditions hand a stream at most 64 KiB per call;
// a piece goes to the socket whole, in one send where the window allows.
std::size_t until_all_sent(const beast::error_code& ec, std::size_t) {
  return ec ? 0 : std::numeric_limits<std::size_t>::max();
}

// The value of the first header named "range" in any letter case; only that
// one counts.
std::optional<std::string_view> first_range_header(const Request& req) {
  for (const auto& f : req) {
    if (beast::iequals(f.name_string(), "range")) return view(f.value());
  }
  return std::nullopt;
}

void log_first_read_failure(const PlaybackError& e) {
  const std::string line = "[playback] " + e.text() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  Connection(ConnectionTable::Place& place, SessionTable& sessions, const ConnectionLimits& limits)
      : m_place(place), m_socket(place.socket()), m_sessions(sessions), m_limits(limits) {}

  void serve() {
    beast::error_code ec;
    m_socket.set_no_delay();  // small range answers must not wait for delayed ACKs
    m_socket.set_send_timeout(m_limits.send_timeout);
    beast::flat_buffer buffer;
    Clock::time_point head_deadline = Clock::now() + m_limits.header_timeout;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(kBodyLimit);
      m_socket.set_receive_deadline(head_deadline);
      http::read(m_socket, buffer, parser, ec);
      if (ec) break;
      if (!answer(parser.get())) break;
      // Kept alive: the next request must begin within the idle timeout
      // (unless it came along already), and its head then follow in time.
      // Its first bytes are read here at once rather than waited for.
      if (buffer.size() == 0) {
        m_socket.set_receive_deadline(std::nullopt);
        m_socket.set_receive_timeout(m_limits.idle_timeout);
        const std::size_t n = m_socket.read_some(buffer.prepare(kFirstBytes), ec);
        if (ec) break;
        buffer.commit(n);
      }
      head_deadline = Clock::now() + m_limits.header_timeout;
    }
    m_socket.shutdown();
  }

 private:
  // Answers one request; true when the connection may carry another.
  bool answer(const Request& req) {
    const bool keep_alive = req.keep_alive();
    const auto token = token_from_target(view(req.target()));
    if (!token) return empty(req, http::status::not_found, keep_alive);
    auto lease = m_sessions.acquire(*token);
    if (!lease) return empty(req, http::status::not_found, keep_alive);
    // Busy until the answer is over: not closed to make room meanwhile.
    if (!m_place.set_busy()) return false;
    const BusyUntilReturn busy{m_place};
    const SessionPtr& session = lease->session();
    const std::uint64_t total = session->total();

    const RangeAnswer range = select_range(first_range_header(req), total);
    if (range.kind == RangeAnswer::Kind::Unsatisfiable) {
      return empty(req, http::status::range_not_satisfiable, keep_alive, "bytes */" + std::to_string(total));
    }
    const std::uint64_t length = range.end - range.start;

    auto first = read_plain_slices(*session, range.start, std::min(length, kFirstReadBytes));
    if (auto* e = std::get_if<PlaybackError>(&first)) {
      log_first_read_failure(*e);
      return empty(req, http::status::bad_gateway, keep_alive);
    }
    m_sessions.keep_within_budget(*session);

    const bool partial = range.kind == RangeAnswer::Kind::Partial;
    http::response<http::empty_body> res{partial ? http::status::partial_content : http::status::ok, req.version()};
    res.set(http::field::content_type, session->content_type());
    res.set(http::field::accept_ranges, "bytes");
    res.set(http::field::access_control_allow_origin, "*");
    res.set(http::field::cache_control, "no-store");
    if (partial) {
      res.set(http::field::content_range, "bytes " + std::to_string(range.start) + "-" +
                                               std::to_string(range.end - 1) + "/" + std::to_string(total));
    }
    res.content_length(length);
    res.keep_alive(keep_alive);
    if (req.method() == http::verb::head) return write_head(res) && keep_alive;

    // The head goes out with the first piece in one write; every piece is
    // written straight from the chunks that hold it.
    StreamBody body(session, range.start, range.end, std::move(std::get<PlainSlices>(first)));
    std::string head = serialized_head(res);
    std::uint64_t sent = 0;
    for (bool with_head = true; with_head || sent < length; with_head = false) {
      auto got = body.next_piece();
      // A failed or exhausted read after the head cuts the body short; the
      // closed connection tells the client so.
      if (std::holds_alternative<PlaybackError>(got)) {
        if (with_head) (void)write_text(head);
        return false;
      }
      const PlainSlices& piece = std::get<PlainSlices>(got);
      std::vector<asio::const_buffer> out;
      out.reserve(piece.size() + 1);
      if (with_head) out.emplace_back(head.data(), head.size());
      std::uint64_t n = 0;
      for (const auto& slice : piece) {
        out.emplace_back(slice.bytes().data(), slice.length);
        n += slice.length;
      }
      if (n == 0 && sent < length) {
        if (with_head) (void)write_text(head);
        return false;
      }
      beast::error_code ec;
      asio::write(m_socket, out, until_all_sent, ec);
      if (ec) return false;
      sent += n;
      m_sessions.keep_within_budget(*session);
    }
    return keep_alive;
  }

  // The head as it goes on the wire.
  static std::string serialized_head(http::response<http::empty_body>& res) {
    http::response_serializer<http::empty_body> sr{res};
    sr.split(true);
    std::string head;
    beast::error_code ec;
    while (!ec && !sr.is_header_done()) {
      sr.next(ec, [&](beast::error_code&, const auto& buffers) {
        std::size_t n = 0;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
          head.append(static_cast<const char*>((*it).data()), (*it).size());
          n += (*it).size();
        }
        sr.consume(n);
      });
    }
    return head;
  }

  bool write_text(const std::string& text) {
    beast::error_code ec;
    asio::write(m_socket, asio::buffer(text), ec);
    return !ec;
  }

  // 404, 416 and 502: no body, none of the endpoint's headers but a 416's
  // Content-Range.
  bool empty(const Request& req, http::status status, bool keep_alive, const std::string& content_range = {}) {
    http::response<http::empty_body> res{status, req.version()};
    if (!content_range.empty()) res.set(http::field::content_range, content_range);
    res.content_length(0);
    res.keep_alive(keep_alive);
    return write_head(res) && keep_alive;
  }

  bool write_head(http::response<http::empty_body>& res) {
    beast::error_code ec;
    http::response_serializer<http::empty_body> sr{res};
    http::write_header(m_socket, sr, ec);
    return !ec;
  }

  struct BusyUntilReturn {
    ConnectionTable::Place& place;
    ~BusyUntilReturn() { place.set_idle(); }
  };

  ConnectionTable::Place& m_place;
  platform::SocketStream& m_socket;  // the place's; closed when the place goes
  SessionTable& m_sessions;
  const ConnectionLimits& m_limits;
};

struct Endpoint {
  std::unique_ptr<platform::LoopbackListener> listener;
  std::shared_ptr<SessionTable> sessions;
  ConnectionLimits limits;
  std::shared_ptr<ConnectionTable> connections;
  std::function<Status(std::function<void()>)> start_thread;
};

void serve_connection(const std::shared_ptr<Endpoint>& endpoint, ConnectionTable::Place& place) {
  try {
    Connection(place, *endpoint->sessions, endpoint->limits).serve();
  } catch (...) {
    // Out of memory and the like: this connection is lost (its socket is
    // closed with its place), the endpoint is not.
  }
}

// The loop of the `sonvex-playback` thread: one thread per connection.
void serve_requests(const std::shared_ptr<Endpoint>& endpoint) {
  for (;;) {
    auto next = endpoint->listener->accept();
    if (std::holds_alternative<platform::LoopbackListener::Broken>(next)) return;
    auto* conn = std::get_if<platform::LoopbackListener::Connection>(&next);
    if (conn == nullptr) continue;
    try {
      // Refused (closed) when the table is full of busy connections.
      std::shared_ptr<ConnectionTable::Place> place = endpoint->connections->admit(conn->fd);
      if (!place) continue;
      // When no thread takes it, the last share goes here and closes it.
      (void)endpoint->start_thread([endpoint, place] { serve_connection(endpoint, *place); });
    } catch (...) {
    }
  }
}

}  // namespace

Result<std::shared_ptr<PlaybackServer>> start_playback_server(ServerOptions options) {
  // A thread per connection: without a bound each would leave an arena of
  // the allocator behind.
  platform::bound_allocator_arenas();
  auto listener = platform::LoopbackListener::bind();
  if (!listener) return std::move(listener).take_error();

  auto endpoint = std::make_shared<Endpoint>();
  endpoint->listener = std::move(listener).value();
  endpoint->sessions = std::make_shared<SessionTable>(options.budget);
  endpoint->limits = options.limits;
  endpoint->connections = std::make_shared<ConnectionTable>(options.limits.max_connections);
  endpoint->start_thread = options.start_connection_thread
                               ? std::move(options.start_connection_thread)
                               : [](std::function<void()> body) { return platform::start_detached_thread(std::move(body)); };

  auto server = std::make_shared<PlaybackServer>();
  server->sessions = endpoint->sessions;
  server->port = endpoint->listener->port();

  // On failure the lambda, and with it the only share of the endpoint and
  // its listening socket, is gone when this returns.
  if (auto st = platform::start_detached_thread([endpoint] { serve_requests(endpoint); }, "sonvex-playback"); !st) {
    return std::move(st).take_error();
  }
  return server;
}

}  // namespace sonvex::playback
