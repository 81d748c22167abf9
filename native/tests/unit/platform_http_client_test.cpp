/*
 * Sends requests with http_send to servers on the loopback interface and compares the result, and
 * often what the server received, with what is expected. LoopbackHttpServer answers through a
 * handler and keeps the requests for later checks, while SlowServer sends paced pieces or nothing
 * at all, for exchanges that stall. CountingBody feeds uploads and records how they were read. A
 * result is either a response or an error whose kind says what ended the exchange. Servers,
 * readers and callbacks' variables have to outlive the call that uses them, since they are held by
 * reference.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "loopback_http.hpp"
#include "platform/http_client.hpp"

using namespace sonvex;
using namespace sonvex::platform;
using test::LoopbackHttpServer;

namespace {

// Byte i is (13 * i + 5) mod 256, so the data begins 5, 18, 31. As 13 is odd, the values repeat
// only after 256 bytes, and a body shifted by anything but a multiple of 256 compares unequal.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 13 + 5) & 0xff);
  return b;
}

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A body reader that hands out `data` in pieces of at most `piece` bytes and
// counts its calls, including those that found the end.
struct CountingBody {
  Bytes data;
  std::size_t piece = 65536;
  // Moves forward only. The body sets no rewind, so an object serves for one sending.
  std::size_t pos = 0;
  // Counts the reads that gave nothing; 1 means the client looked for the end and then stopped
  // asking.
  int end_reads = 0;
  std::optional<std::size_t> fail_at;  // fails the first read at or past this offset

  // The callback keeps a pointer to this object, which therefore has to stay where it is until the
  // request is done. A length passed in replaces the true one, so a test can declare too much or
  // too little.
  RequestBody body(std::optional<std::uint64_t> length = std::nullopt) {
    RequestBody b;
    b.length = length ? *length : data.size();
    b.read = [this](std::span<std::uint8_t> buf) -> Result<std::size_t> {
      if (fail_at && pos >= *fail_at) return fail("Input/output error (os error 5)");
      // The least of the caller's room, the piece and what is left, so pos cannot pass the end of
      // the data. With 5000 bytes, pieces of 1000 and a roomy buffer there are five full reads and
      // then one of 0.
      const std::size_t n = std::min({buf.size(), piece, data.size() - pos});
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), n, buf.begin());
      pos += n;
      if (n == 0) ++end_reads;
      return n;
    };
    return b;
  }
};

// The handler captures copies, so it stays valid after the arguments are gone. `headers` is raw
// text in which each line brings its own CR LF.
LoopbackHttpServer::Handler always(int status, std::string body = "", std::string headers = "") {
  return [=](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::answer(status, body, headers); };
}

// A port with nothing listening on it.
std::uint16_t closed_port() {
  // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads it
  // back. The socket is closed without ever having listened, which is why a connection to that
  // port is refused.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Takes one connection after another on 127.0.0.1 and reads each request's
// head; then sends `head` and `pieces` pieces of `piece` bytes with `pause`
// between them, and keeps the connection open until the client or the
// server ends it. With an empty head it says nothing at all.
class SlowServer {
 public:
  // The socket is listening before the constructor returns, so url() can be used at once: a
  // connection made before the thread reaches accept waits in the queue.
  SlowServer(std::string head, int pieces, std::size_t piece, std::chrono::milliseconds pause)
      : m_head(std::move(head)), m_pieces(pieces), m_piece(piece), m_pause(pause) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 8) != 0) {
      throw std::runtime_error("slow server: cannot listen");
    }
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    // bind was asked for port 0, so the real number is known only after getsockname.
    m_port = ntohs(a.sin_port);
    // The byte the destructor writes to this pipe is never read. The reading end therefore stays
    // ready and ends every later wait as well, not just the one in progress.
    if (::pipe(m_stop) != 0) throw std::runtime_error("slow server: pipe");
    // Started last, since run() uses the listening socket and the pipe from its first step.
    m_thread = std::thread([this] { run(); });
  }
  // The order matters: the byte wakes the thread from its poll, join waits until it has left
  // run(), and only then are the descriptors closed that it was using.
  ~SlowServer() {
    (void)!::write(m_stop[1], "x", 1);
    m_thread.join();
    ::close(m_listen);
    ::close(m_stop[0]);
    ::close(m_stop[1]);
  }
  // The scheme changes only the text. This server does not speak TLS, so a client given "https"
  // waits for a handshake that never comes.
  std::string url(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + "/track";
  }

 private:
  // Waits for `fd` to be readable; false when the server stops first or
  // `wait` passes (-1: no limit).
  bool readable(int fd, int wait) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    // A stop wins when both are ready. Any event on `fd` counts, a hang-up or an error included,
    // so the recv that follows is what finds out that the client has gone.
    return ::poll(fds, 2, wait) > 0 && fds[1].revents == 0 && fds[0].revents != 0;
  }
  // One thread serves one connection at a time; a further client waits in the listen queue until
  // serve() returns.
  void run() {
    while (readable(m_listen, -1)) {
      int c = ::accept(m_listen, nullptr, nullptr);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }
  void serve(int c) {
    std::string got;
    char buf[4096];
    // The request may arrive in parts, so the search for the blank line runs over everything
    // received so far. With an empty head this loop is skipped and the last loop reads the request
    // and throws it away.
    while (got.find("\r\n\r\n") == std::string::npos && m_head.size() > 0) {
      if (!readable(c, -1)) return;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      got.append(buf, static_cast<std::size_t>(n));
    }
    // MSG_NOSIGNAL turns a send to a client that has hung up into an error; SIGPIPE would
    // otherwise end the whole test program. A short send counts as a failure too.
    auto send_all = [&](const std::string& bytes) {
      return ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    };
    if (!m_head.empty() && !send_all(m_head)) return;
    // readable() doubles as the pause: running into its time limit gives false and the next piece
    // is sent, while bytes or a hang-up from the client give true and end the serving.
    for (int i = 0; i < m_pieces && !m_head.empty(); ++i) {
      // A pause that the client's going away or the server's stop cuts short.
      if (readable(c, static_cast<int>(m_pause.count()))) return;
      if (!send_all(std::string(m_piece, 'p'))) return;
    }
    // Until the client hangs up (or the server stops), whatever it sends.
    while (readable(c, -1) && ::recv(c, buf, sizeof buf, 0) > 0) {
    }
  }

  std::string m_head;
  int m_pieces;
  std::size_t m_piece;
  std::chrono::milliseconds m_pause;
  int m_listen = -1;
  // The thread polls the first end; the destructor writes to the second.
  int m_stop[2] = {-1, -1};
  std::uint16_t m_port = 0;
  std::thread m_thread;
};

}  // namespace

// The caller gives a Content-Length of its own that agrees with the body. It has to go out once,
// in its place among the caller's headers, with no second one from the client.
TEST(HttpClient, StreamsABodyOfFixedLength) {
  LoopbackHttpServer server(always(200, "{\"Key\":\"x\"}"));
  CountingBody src{pattern(2000000)};  // past 1 MiB, where curl would ask for 100-continue
  HttpRequest req;
  req.method = "POST";
  req.url = server.url("/storage/v1/object/tracks/a/b.svxe");
  req.headers = {{"Authorization", "Bearer t"},
                 {"apikey", "k"},
                 {"Content-Type", "application/octet-stream"},
                 {"Content-Length", "2000000"},
                 {"x-upsert", "false"}};
  req.body = src.body();
  HttpResult r = http_send(req);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r.response().status, 200);
  EXPECT_EQ(r.response().body, "{\"Key\":\"x\"}");
  // The JSON text is 11 bytes long.
  EXPECT_EQ(find_header(r.response().headers, "content-length"), "11");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& q = seen[0];
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(q.target, "/storage/v1/object/tracks/a/b.svxe");
  EXPECT_FALSE(q.chunked);
  EXPECT_FALSE(q.header("expect"));
  EXPECT_FALSE(q.header("transfer-encoding"));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies of two million bytes on
  // a failure.
  EXPECT_TRUE(q.body == as_string(src.data));
  // The caller's headers in its order, each once, after the client's own.
  std::vector<std::string> names;
  for (const auto& [k, v] : q.headers) names.push_back(k);
  // The list is compared as a whole, so any header the client added unasked would fail here.
  const std::vector<std::string> expect = {"Host", "User-Agent", "Accept", "Authorization", "apikey",
                                           "Content-Type", "Content-Length", "x-upsert"};
  EXPECT_EQ(names, expect);
  EXPECT_EQ(q.header("content-length"), "2000000");
  // The reader was read to its end exactly once.
  EXPECT_EQ(src.end_reads, 1);
}

TEST(HttpClient, BodyLengthRules) {
  LoopbackHttpServer server(always(204));
  struct Case {
    const char* name;
    std::size_t data;
    std::uint64_t declared;
    std::optional<std::string> content_length;  // header given by the caller
    const char* error;                           // nullptr: succeeds
  };
  // With 6000 declared the reader finds its end 1000 bytes too soon; with 4000 declared it still
  // has 1000 bytes to give. In the last row the body is right, and the caller's header is off by
  // one.
  const Case cases[] = {
      {"empty body", 0, 0, std::nullopt, nullptr},
      {"length added by the client", 5000, 5000, std::nullopt, nullptr},
      {"body ends early", 5000, 6000, std::nullopt, "the request body ended before its declared length"},
      {"body runs long", 5000, 4000, std::nullopt, "the request body is longer than its declared length"},
      {"header disagrees", 5000, 5000, "5001", "the Content-Length header does not match the request body"},
  };
  // Index of the next successful request in the server's list, which grows over all the rows.
  std::size_t sent_requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pieces of 1000 bytes spread a body of 5000 over several reads, so the length has to be added
    // up across them.
    CountingBody src{pattern(c.data), 1000};
    HttpRequest req;
    req.method = "PUT";
    req.url = server.url("/put");
    if (c.content_length) req.headers.push_back({"Content-Length", *c.content_length});
    req.body = src.body(c.declared);
    HttpResult r = http_send(req);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r.response().status, 204);
      // One read beyond the last byte is expected even though the length is known, and also for an
      // empty body. It tells a body that ends where declared from one that runs on.
      EXPECT_EQ(src.end_reads, 1);
      auto q = server.requests().at(sent_requests++);
      EXPECT_EQ(q.method, "PUT");
      EXPECT_EQ(q.header("content-length"), std::to_string(c.data));
      EXPECT_FALSE(q.header("content-type"));  // nothing of curl's form defaults
      EXPECT_TRUE(q.body == as_string(src.data));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, HttpError::Kind::Transport);
      EXPECT_EQ(r.error().text(), c.error);
      // A failed exchange may or may not have left a request at the server, so the index is taken
      // anew from the list.
      sent_requests = server.requests().size();
    }
  }
}

TEST(HttpClient, StatusAnswers) {
  struct Case {
    int status;
    bool error_for_status;
    bool is_error;
  };
  // The border lies at 400: 399 is still a response. The last row shows that 409 comes back as a
  // response too once error_for_status is off, and 302 is simply returned, as no hops were asked
  // for.
  const Case cases[] = {
      {200, true, false}, {201, true, false}, {302, true, false}, {399, true, false},
      {400, true, true},  {409, true, true},  {503, true, true},  {409, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    LoopbackHttpServer server(always(c.status, "{\"error\":\"Duplicate\"}", "X-Trace: 1\r\n"));
    HttpRequest req;
    req.url = server.url("/x");
    req.error_for_status = c.error_for_status;
    HttpResult r = http_send(req);
    if (c.is_error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, HttpError::Kind::Status);
      EXPECT_EQ(r.error().status, c.status);
      EXPECT_EQ(r.error().body, "{\"error\":\"Duplicate\"}");
      // Only the start of the text is fixed: rfind from position 0 matches nowhere else.
      EXPECT_EQ(r.error().text().rfind("HTTP status " + std::to_string(c.status), 0), 0u);
    } else {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r.response().status, c.status);
      EXPECT_EQ(r.response().body, "{\"error\":\"Duplicate\"}");
      EXPECT_EQ(find_header(r.response().headers, "x-trace"), "1");
    }
  }
}

TEST(HttpClient, ErrorBodyText) {
  struct Case {
    std::string body;
    std::string text;
  };
  // The text is all or nothing. In the last row the two good letters are dropped together with the
  // sequence that is cut short.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9 \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xf0\x9f\x8e\xb5"},
      {"", ""},
      {"\xff\xfe", ""},               // not UTF-8
      {"\xc0\xaf", ""},               // overlong
      {"\xed\xa0\x80", ""},           // surrogate
      {"ok\xe2\x82", ""},             // cut short
  };
  for (const auto& c : cases) {
    // Built by hand, without a server: the bytes stay in `body`, and body_text() decides whether
    // they can be shown.
    HttpError e{HttpError::Kind::Status, {}, 400, c.body};
    EXPECT_EQ(e.body_text(), c.text);
  }
}

TEST(HttpClient, TransportFailures) {
  // A handler that returns nullopt has the connection closed without an answer.
  LoopbackHttpServer hangs_up([](const LoopbackHttpServer::Request&) { return std::nullopt; });
  // The head announces 100 bytes and only five follow before the connection ends.
  LoopbackHttpServer cuts_body(
      [](const LoopbackHttpServer::Request&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"); });

  struct Case {
    const char* name;
    std::string url;
    HttpHeaders headers;
    HttpError::Kind kind;
  };
  // The value with a NUL is built with its length, 3, since a string made from the bare literal
  // would end at the NUL and be valid. The last three rows use a server that is reachable, so a
  // header let through would show in its list.
  const Case cases[] = {
      {"nothing listening", "http://127.0.0.1:" + std::to_string(closed_port()) + "/", {}, HttpError::Kind::Transport},
      {"closed without an answer", hangs_up.url(), {}, HttpError::Kind::Transport},
      {"body shorter than announced", cuts_body.url(), {}, HttpError::Kind::Transport},
      {"not http", "file:///etc/passwd", {}, HttpError::Kind::Transport},
      {"no scheme", "127.0.0.1/x", {}, HttpError::Kind::Transport},
      {"header value with CR LF", hangs_up.url(), {{"apikey", "k\r\nX-Evil: 1"}}, HttpError::Kind::Transport},
      {"header value with NUL", hangs_up.url(), {{"apikey", std::string("k\0x", 3)}}, HttpError::Kind::Transport},
      {"header name with a colon", hangs_up.url(), {{"a:b", "c"}}, HttpError::Kind::Transport},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    req.url = c.url;
    req.headers = c.headers;
    HttpResult r = http_send(req);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    // The wording depends on the cause, so only the presence of a text is asked for.
    EXPECT_FALSE(r.error().text().empty()) << c.name;
  }
  // Headers that fail the check are never sent: the server saw only the one
  // request of "closed without an answer".
  EXPECT_EQ(hangs_up.requests().size(), 1u);
}

TEST(HttpClient, TimeoutCoversTheWholeExchange) {
  // The server keeps the connection open without answering until it stops.
  LoopbackHttpServer* self = nullptr;
  // The handler needs the server it belongs to, which does not exist yet while the handler is
  // made. It captures the pointer by reference, and `self` is set before the first request goes
  // out.
  LoopbackHttpServer stalls([&](const LoopbackHttpServer::Request&) -> std::optional<std::string> {
    self->wait_for_stop();
    return std::nullopt;
  });
  self = &stalls;
  HttpRequest req;
  req.url = stalls.url("/slow");
  req.timeout = std::chrono::milliseconds(300);
  HttpResult r = http_send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpError::Kind::Transport);
  // These words tell the limit on the whole exchange from the low-speed limit, whose text says
  // that the transfer stalled.
  EXPECT_NE(r.error().text().find("timed out"), std::string::npos) << r.error().text();
}

TEST(HttpClient, CallbackFailuresCarryTheirText) {
  LoopbackHttpServer server(always(200, std::string(300000, 'a')));
  {
    // The last value is fail_at: the first read that starts at 131072 or later fails. The body is
    // 200000 bytes long, so the upload breaks off in the middle.
    CountingBody src{pattern(200000), 65536, 0, 0, 131072};
    HttpRequest req;
    req.method = "POST";
    req.url = server.url("/up");
    req.body = src.body();
    HttpResult r = http_send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpError::Kind::Callback);
    // The reader's own text comes back unchanged, not a general message about an aborted transfer.
    EXPECT_EQ(r.error().text(), "Input/output error (os error 5)");
  }
  {
    HttpRequest req;
    req.url = server.url("/down");
    std::size_t got = 0;
    // The first member, the callback for the head, is left null; only the bytes are wanted here.
    req.sink = ResponseSink{nullptr, [&](ByteView d) -> Status {
                              got += d.size();
                              // The count is raised first, so the sink fails on the chunk that
                              // takes it past 100000, with much of the 300000 bytes still to come.
                              if (got > 100000) return fail("No space left on device (os error 28)");
                              return {};
                            }};
    HttpResult r = http_send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpError::Kind::Callback);
    EXPECT_EQ(r.error().text(), "No space left on device (os error 28)");
  }
  {
    HttpRequest req;
    req.url = server.url("/cancel");
    // Returning false ends the exchange with a kind of its own, so a caller can tell a wanted stop
    // from a failure.
    req.progress = [](const HttpProgress&) { return false; };
    HttpResult r = http_send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpError::Kind::Cancelled);
  }
}

TEST(HttpClient, SinkTakesTheBodyOfTheFinalAnswer) {
  const std::string big(700000, 'z');
  LoopbackHttpServer ok(always(206, big, "Content-Range: bytes 0-699999/800000\r\n"));
  LoopbackHttpServer missing(always(404, "{\"error\":\"not_found\"}"));

  std::string received;
  std::vector<long> heads;
  // The head callback comes with the headers already complete, so the range can be checked before
  // any byte is stored.
  auto sink = ResponseSink{[&](const HttpResponseHead& h) -> Status {
                             heads.push_back(h.status);
                             EXPECT_EQ(find_header(h.headers, "content-range"), "bytes 0-699999/800000");
                             return {};
                           },
                           [&](ByteView d) -> Status {
                             received.append(reinterpret_cast<const char*>(d.data()), d.size());
                             return {};
                           }};
  HttpRequest req;
  req.url = ok.url("/track");
  req.headers = {{"Range", "bytes=0-699999"}};
  // The request gets a copy of the sink, but both lambdas write to `received` and `heads` by
  // reference. Clearing those two is therefore enough to use the same request again below.
  req.sink = sink;
  std::uint64_t last_received = 0;
  req.progress = [&](const HttpProgress& p) {
    last_received = p.received;
    return true;
  };
  HttpResult r = http_send(req);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r.response().status, 206);
  // What goes to a sink is not kept a second time in the response.
  EXPECT_TRUE(r.response().body.empty());
  EXPECT_TRUE(received == big);
  EXPECT_EQ(heads, std::vector<long>{206});
  // The last progress call has to report the full 700000 bytes, not the state some chunks earlier.
  EXPECT_EQ(last_received, big.size());
  EXPECT_EQ(ok.requests().at(0).header("range"), "bytes=0-699999");

  received.clear();
  heads.clear();
  // The sink is still set, yet an error status passes it by: neither head nor bytes reach it, and
  // the body goes into the error. An error page can thus not end up in a file the sink is writing.
  req.url = missing.url("/gone");
  HttpResult e = http_send(req);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().status, 404);
  EXPECT_EQ(e.error().body, "{\"error\":\"not_found\"}");
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(heads.empty());
}

TEST(HttpClient, Redirects) {
  LoopbackHttpServer target(always(200, "landed"));
  const std::string to = target.url("/there");
  struct Case {
    const char* name;
    int status;
    std::string method;
    // Whether the body can be read a second time, which sending it again after a redirect needs.
    bool rewindable;
    int max_hops;
    bool allowed;
    // what comes back
    long status_back;  // 0: an error
    std::string method_at_target;
    bool body_at_target;
  };
  // 302 and 303 turn a POST into a GET without a body. 307 and 308 keep both method and body, so
  // the body has to be rewound; where that is impossible, the redirect itself becomes the response
  // and the target is never contacted.
  const Case cases[] = {
      {"not followed by default", 302, "GET", false, 0, true, 302, "", false},
      {"GET 302", 302, "GET", false, 1, true, 200, "GET", false},
      {"POST 302 becomes GET", 302, "POST", false, 1, true, 200, "GET", false},
      {"POST 303 becomes GET", 303, "POST", false, 1, true, 200, "GET", false},
      {"POST 307 resends the body", 307, "POST", true, 1, true, 200, "POST", true},
      {"POST 308 without rewind is answered", 308, "POST", false, 1, true, 308, "", false},
      {"refused by the policy", 302, "GET", false, 1, false, 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer from(always(c.status, "moved", "Location: " + to + "\r\n"));
    // The target is shared by all the rows, so this count is the index of the request a followed
    // redirect adds, and an unchanged count proves that none was sent.
    const std::size_t before = target.requests().size();
    HttpRequest req;
    req.method = c.method;
    req.url = from.url("/here");
    req.headers = {{"Authorization", "Bearer secret"}, {"X-Keep", "1"}};
    if (c.method == "POST") {
      req.body = RequestBody::from_bytes(Bytes{'h', 'i'});
      // from_bytes supplies a rewind; taking it away makes a body that can be read only once.
      if (!c.rewindable) req.body->rewind = nullptr;
      req.headers.push_back({"Content-Type", "text/plain"});
    }
    req.redirects.max_hops = c.max_hops;
    std::vector<std::string> asked;
    req.redirects.allow = [&](std::string_view u) {
      asked.emplace_back(u);
      return c.allowed;
    };
    HttpResult r = http_send(req);
    if (c.status_back == 0) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, HttpError::Kind::Refused);
      // The policy was asked once, with the full address, and the target saw no request: the
      // refusal comes before anything is sent there.
      EXPECT_EQ(asked, std::vector<std::string>{to});
      EXPECT_EQ(target.requests().size(), before);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r.response().status, c.status_back);
    if (c.method_at_target.empty()) {
      EXPECT_EQ(target.requests().size(), before);
      EXPECT_EQ(r.response().body, "moved");
      continue;
    }
    EXPECT_EQ(r.response().body, "landed");
    EXPECT_EQ(r.response().url, to);
    EXPECT_EQ(asked, std::vector<std::string>{to});
    auto q = target.requests().at(before);
    EXPECT_EQ(q.method, c.method_at_target);
    EXPECT_EQ(q.body, c.body_at_target ? "hi" : "");
    // The header describes the body, so it goes when the body goes.
    EXPECT_EQ(q.header("content-type").has_value(), c.body_at_target);
    // Another port is another origin: the credentials stay behind.
    EXPECT_FALSE(q.header("authorization"));
    EXPECT_EQ(q.header("x-keep"), "1");
  }

  // A hop to a protocol outside the allowed ones is refused without asking.
  LoopbackHttpServer to_file(always(302, "", "Location: file:///etc/passwd\r\n"));
  HttpRequest req;
  req.url = to_file.url("/");
  req.redirects.max_hops = 3;
  bool asked = false;
  // The assignment is meant: it records the call and also returns true. The hop would thus be
  // allowed by the policy, and the refusal can come only from the check of the protocol.
  req.redirects.allow = [&](std::string_view) { return asked = true; };
  HttpResult r = http_send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpError::Kind::Refused);
  EXPECT_FALSE(asked);

  // Hop limit: a loop ends as the last redirect answered.
  LoopbackHttpServer* loop_self = nullptr;
  // As the port is known only once the server exists, the handler asks for the address through the
  // pointer, which is set before the first request.
  LoopbackHttpServer loop([&](const LoopbackHttpServer::Request&) {
    return LoopbackHttpServer::answer(302, "again", "Location: " + loop_self->url("/again") + "\r\n");
  });
  loop_self = &loop;
  HttpRequest lr;
  lr.url = loop.url("/");
  lr.headers = {{"Authorization", "Bearer secret"}};
  // Two hops make three requests: "/" and then "/again" twice. The third answer is again a
  // redirect and is returned as a response, not as an error.
  lr.redirects.max_hops = 2;
  HttpResult lres = http_send(lr);
  ASSERT_TRUE(lres);
  EXPECT_EQ(lres.response().status, 302);
  EXPECT_EQ(lres.response().body, "again");
  auto hops = loop.requests();
  ASSERT_EQ(hops.size(), 3u);
  EXPECT_EQ(hops[2].target, "/again");
  EXPECT_EQ(hops[2].header("authorization"), "Bearer secret");  // same origin keeps them
}

// A server that accepts and then says nothing, or sends a trickle, ends the
// exchange within the connection and low-speed limits, long before the
// timeout; a transfer that is merely slow goes through.
TEST(HttpClient, StalledExchangesEndEarly) {
  // The announced length is 40 * 1024, just what the last row sends. The trickle could reach no
  // more than 4000 bytes.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 40960\r\n\r\n";
  struct Case {
    const char* name;
    // The server owns a thread and descriptors and cannot be copied or moved, so it is built in
    // place inside the array and the loop takes each row by reference.
    SlowServer server;
    const char* scheme;
    TransferLimits limits;
    const char* error;  // nullptr: the whole body comes
  };
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // Ten bytes every 100 milliseconds are about 100 a second, below the 1024 asked for. The last
  // row sends about 10 KiB a second against a limit of 64 bytes and runs for some four seconds,
  // twice its window, without being ended. In the TLS row the TCP connection succeeds, so the
  // connection limit has to cover the handshake too.
  Case cases[] = {
      {"silent after the request", {"", 0, 0, milliseconds(0)}, "http", {seconds(30), 1024, seconds(1)},
       "the transfer stalled: less than 1024 bytes a second for 1 second"},
      {"a trickle after the head", {head, 400, 10, milliseconds(100)}, "http", {seconds(30), 1024, seconds(1)},
       "the transfer stalled: less than 1024 bytes a second for 1 second"},
      {"no TLS handshake", {"", 0, 0, milliseconds(0)}, "https", {milliseconds(300), 1024, seconds(30)},
       "the connection to the server timed out after 300 milliseconds"},
      {"slow but moving", {head, 40, 1024, milliseconds(100)}, "http", {seconds(30), 64, seconds(2)}, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest req;
    req.url = c.server.url(c.scheme);
    req.timeout = std::chrono::seconds(600);
    req.limits = c.limits;
    HttpResult r = http_send(req);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r.response().body.size(), 40960u);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpError::Kind::Transport);
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(HttpClient, LimitsAreOnByDefault) {
  // The defaults belong to the whole process, so they are saved here and put back for the tests
  // that follow.
  const TransferLimits before = default_transfer_limits();
  EXPECT_GT(HttpRequest{}.limits.connect_timeout.count(), 0);
  EXPECT_GT(HttpRequest{}.limits.low_speed_bytes, 0u);
  EXPECT_GT(HttpRequest{}.limits.low_speed_time.count(), 0);
  // A runner's lowered limits reach every request made afterwards.
  set_default_transfer_limits({std::chrono::seconds(30), 1024, std::chrono::seconds(1)});
  SlowServer silent("", 0, 0, std::chrono::milliseconds(0));
  HttpRequest req;
  req.url = silent.url();
  req.timeout = std::chrono::seconds(600);
  // Put back before the request is sent. The limits were copied into `req` when it was made, so
  // the error below still names 1024 bytes and 1 second.
  set_default_transfer_limits(before);
  HttpResult r = http_send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the transfer stalled: less than 1024 bytes a second for 1 second");
}

// A body kept in memory stops at its cap, and the exchange stops reading
// there: a many-MiB answer costs no more memory than the cap.
TEST(HttpClient, KeptBodiesStopAtTheirCap) {
  const std::string big(8 << 20, 'b');
  struct Case {
    const char* name;
    int status;
    std::size_t body;
    std::size_t max_kept;
    std::size_t kept;
    bool cut;
  };
  // The largest size_t stands for no cap on the request's side.
  constexpr std::size_t kAll = static_cast<std::size_t>(-1);
  // An error body has a cap of its own besides the request's, and the lower of the two counts: 300
  // in the fifth row, kMaxErrorBody in the fourth. A body exactly as long as its cap is not marked
  // as cut, as the first row shows with 1000 of 1000.
  const Case cases[] = {
      {"success under the cap", 200, 1000, 1000, 1000, false},
      {"success past the cap", 200, big.size(), 1000, 1000, true},
      {"success without a cap", 200, 3 << 20, kAll, 3 << 20, false},
      {"error past its own cap", 409, big.size(), kAll, HttpError::kMaxErrorBody, true},
      {"error under the request's cap", 409, big.size(), 300, 300, true},
      {"empty error", 500, 0, 300, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server(always(c.status, big.substr(0, c.body)));
    HttpRequest req;
    req.method = "POST";
    req.url = server.url("/storage");
    req.body = RequestBody::from_bytes(Bytes(100, 'x'));
    req.max_body_kept = c.max_kept;
    HttpResult r = http_send(req);
    if (c.status < 400) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r.response().status, c.status);
      EXPECT_EQ(r.response().body.size(), c.kept);
      // The flag is the only sign that bytes are missing; a cut body still counts as a success.
      EXPECT_EQ(r.response().body_cut, c.cut);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, HttpError::Kind::Status);
      EXPECT_EQ(r.error().status, c.status);
      EXPECT_EQ(r.error().body.size(), c.kept);
      EXPECT_EQ(r.error().body_cut, c.cut);
    }
  }
}
