#pragma once
// The blocking HTTP client (libcurl, TLS with the system's CA bundle).
//
//   HttpRequest req;
//   req.method = "POST";
//   req.url = "https://host/path";
//   req.headers = {{"Content-Type", "application/octet-stream"}};
//   req.body = RequestBody{length, [&](std::span<std::uint8_t> buf) -> Result<std::size_t> {...}};
//   req.timeout = std::chrono::seconds(3600);
//   HttpResult r = http_send(req);
//   if (!r) r.error().text() ...  else r.response().status ...
//
// One call is one exchange; nothing is shared between calls, so any thread
// may send at once. Request bodies have a fixed length: they go out with that
// Content-Length, never chunked, never with "Expect: 100-continue". The
// timeout covers the whole exchange, redirects and body included; a
// connection that is not made within its own limit, or a transfer that
// stalls, ends long before it (TransferLimits).
//
// Failures: no answer (connection, TLS, timeout, a broken body) is a
// transport error; by default an answer with status 400 or above is a status
// error that still carries the status and the answer's body.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "common/secure.hpp"

namespace sonvex::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// The bytes as text when they are valid UTF-8, else empty.
std::string text_if_utf8(std::string_view bytes);

// First value of a header, by name in any case.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

// A request body of a fixed length, pulled by the client. `read` fills the
// start of the buffer and answers how many bytes it wrote; 0 means the end.
// It is called until it answers 0 once `length` bytes have come (so a reader
// always sees its end), and a body that ends early or runs long fails the
// request. A failure text ends the exchange as a transport error carrying it.
struct RequestBody {
  std::uint64_t length = 0;
  std::function<Result<std::size_t>(std::span<std::uint8_t> buffer)> read;
  // Starts the body again from its first byte; needed only to resend it on a
  // 307/308 redirect. Without it such a redirect is answered, not followed.
  std::function<bool()> rewind;

  // A body held in memory (rewindable).
  static RequestBody from_bytes(Bytes bytes);
};

// The status and headers of the answer that the body belongs to.
struct HttpResponseHead {
  long status = 0;
  HttpHeaders headers;  // in the order received
  std::string url;      // after redirects
  // The major HTTP version of the answer (1, 2 or 3; 0 when unknown). Over
  // HTTP/1, a body without Content-Length that is not chunked ends where the
  // server closes the connection, so a cut cannot be told from the end.
  int http_major = 0;
};

// Where the body of the final answer goes when it is not kept in memory.
// `on_head` (optional) runs once before the first body byte, `on_data` for
// each piece. A failure text from either ends the exchange as a callback
// error carrying it. Answers that become status errors, and redirects that
// are followed, never reach the sink.
struct ResponseSink {
  std::function<Status(const HttpResponseHead& head)> on_head;
  std::function<Status(ByteView data)> on_data;
};

struct HttpProgress {
  std::uint64_t sent = 0;
  std::uint64_t send_total = 0;
  std::uint64_t received = 0;
  std::uint64_t receive_total = 0;  // 0 when the answer gave no length
};

struct RedirectPolicy {
  int max_hops = 0;  // 0: a redirect is an answer like any other
  // Asked with the absolute URL of every hop before it is requested; false
  // ends the exchange with a refused error. Hops must use an allowed protocol.
  std::function<bool(std::string_view url)> allow;
};

struct HttpNetwork {
  // A PEM bundle of CA certificates trusted instead of the system's; empty:
  // the system's.
  std::string ca_file;
  // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries: a request for
  // HOST:PORT connects there instead (names and certificates still checked
  // for HOST).
  std::vector<std::string> connect_to;
};

// What ends a stalled exchange long before its timeout; on for every
// request unless a field is 0.
struct TransferLimits {
  // The connection: name lookup, TCP and TLS handshakes, for each hop. 0
  // leaves it to the timeout (and curl's own default of 300 seconds).
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  // An exchange that moves fewer than `low_speed_bytes` bytes a second
  // (sent and received together, as curl averages them over the last few
  // seconds) for `low_speed_time` ends as stalled. curl also counts the wait
  // for the answer once the whole request has gone out, so a request whose
  // answer may take long to come (a large upload) needs a longer time.
  std::uint32_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time = std::chrono::seconds(30);
};

// The limits every new HttpRequest starts with.
TransferLimits default_transfer_limits();
// For test runners, before any request is made: other limits for the whole
// process (short ones, so that a stall ends within a test).
void set_default_transfer_limits(const TransferLimits& limits);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order, after the client's own Host, User-Agent and Accept.
  // Names and values may not hold CR, LF or NUL. A Content-Length given here
  // must equal the body's length; without one the client adds it.
  HttpHeaders headers;
  std::optional<RequestBody> body;
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  TransferLimits limits = default_transfer_limits();
  // Comma-separated, as curl spells them; applies to every hop.
  std::string protocols = "http,https";
  RedirectPolicy redirects;
  // Status 400 or above is an HttpError (Kind::Status) when true, an answer
  // like any other when false.
  bool error_for_status = true;
  // Null: the body is kept in HttpResponse::body.
  std::optional<ResponseSink> sink;
  // At most this many bytes of a body kept in memory (HttpResponse::body,
  // and HttpError::body within its own cap). A body that goes on past it is
  // not read further: the exchange ends there with the answer and what was
  // kept, marked `body_cut`. For callers that need the status, not the body.
  std::size_t max_body_kept = static_cast<std::size_t>(-1);
  // Called from time to time during the exchange (at least once a second);
  // false cancels it.
  std::function<bool(const HttpProgress&)> progress;
  // Where the exchange connects and whom it trusts, for test set-ups that
  // stand a loopback server in for a named host.
  HttpNetwork network;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;
  std::string url;   // after redirects
  std::string body;  // empty when a sink took it
  bool body_cut = false;  // the body went on past max_body_kept; the rest was not read
};

struct HttpError {
  enum class Kind {
    Transport,  // no answer: connection, TLS, timeout, broken or mis-sized body, bad URL or header
    Callback,   // the request body, the sink or its head callback failed
    Cancelled,  // the progress callback said stop
    Refused,    // a redirect hop was refused by the policy or its protocol
    Status,     // an answer with status 400 or above
  };
  Kind kind = Kind::Transport;
  std::string description;  // what failed, for every kind but Status; the callback's own text for Callback
  long status = 0;          // Status
  std::string body;         // Status: the answer's body, at most kMaxErrorBody bytes
  bool body_cut = false;    // Status: the body went on past what was kept; the rest was not read

  // An error answer's body serves a message or a log line, not data.
  static constexpr std::size_t kMaxErrorBody = 64 * 1024;

  // The body when it is valid UTF-8, else empty.
  std::string body_text() const;
  // A short description: `description`, or for a status error
  // "HTTP status <code>" with the standard reason phrase when known.
  std::string text() const;
};

class HttpResult {
 public:
  HttpResult(HttpResponse r) : m_v(std::move(r)) {}  // NOLINT: implicit by design
  HttpResult(HttpError e) : m_v(std::move(e)) {}     // NOLINT
  bool ok() const { return m_v.index() == 0; }
  explicit operator bool() const { return ok(); }
  HttpResponse& response() { return std::get<0>(m_v); }
  const HttpResponse& response() const { return std::get<0>(m_v); }
  HttpError& error() { return std::get<1>(m_v); }
  const HttpError& error() const { return std::get<1>(m_v); }

 private:
  std::variant<HttpResponse, HttpError> m_v;
};

// Performs one exchange. Blocks until the answer is complete, the timeout is
// reached or a callback stops it.
HttpResult http_send(const HttpRequest& request);

}  // namespace sonvex::platform
