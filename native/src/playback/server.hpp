#pragma once
// The loopback playback endpoint: http://127.0.0.1:<port>/s/<token>.
//
// start_playback_server binds 127.0.0.1 on a port the system chooses and
// starts the detached thread `sonvex-playback`, which accepts connections and
// gives each one a thread of its own (never joined); that thread answers the
// connection's requests one after the other (HTTP/1.1 framing by Beast).
//
// One request:
//   target not "/s/<token>[?...]", or unknown token     -> 404, empty body
//   Range header unsatisfiable (range.hpp)              -> 416, "Content-Range: bytes */<total>"
//   first read of min(length, 64 KiB) fails             -> "[playback] <error>" on stderr, 502
//   otherwise                                           -> 200 (no Range) or 206, with
//       Content-Type, Accept-Ranges: bytes, Access-Control-Allow-Origin: *,
//       Cache-Control: no-store, on 206 Content-Range: bytes <start>-<last>/<total>;
//       the rest read in pieces of 256 KiB as it is sent. HEAD: the same
//       head (after the first read), no body.
//
// Every answer is framed with Content-Length. A body that cannot be finished
// (a later read fails, or the source has fewer bytes than announced) is cut
// off and its connection closed, so the client sees a short body rather than
// a complete one. Passing failures (out of descriptors, an aborted
// connection, a thread that cannot start) close only the connection
// concerned; the endpoint keeps serving.
//
// No client holds a thread and a descriptor for long unless it is being
// served (ConnectionLimits): a connection is closed when a request head has
// not come in whole within the header timeout, when it is idle between
// requests for longer than the idle timeout, or when its client takes no
// byte of an answer for the send timeout; and at most max_connections are
// served at once, the one idle the longest giving way to a new one
// (connection_table.hpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/result.hpp"
#include "playback/session_table.hpp"

namespace sonvex::playback {

inline constexpr std::uint64_t kFirstReadBytes = 65536;

// Managed state: the session table shared with the endpoint's threads, and
// the port the endpoint listens on.
struct PlaybackServer {
  std::shared_ptr<SessionTable> sessions;
  std::uint16_t port = 0;
};

struct ConnectionLimits {
  // The page needs a few at once (an audio element's overlapping ranges
  // while seeking, a second element during a crossfade); this leaves ample
  // room and keeps threads and descriptors bounded.
  std::size_t max_connections = 64;
  // From the connection, or from the first byte of a later request, to the
  // end of its head (and of the small body a client may send).
  std::chrono::steady_clock::duration header_timeout = std::chrono::seconds(10);
  // From the end of an answer to the first byte of the next request.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(60);
  // How long a client may take no byte of an answer. One that reads at the
  // pace of playback takes bytes far more often.
  std::chrono::steady_clock::duration send_timeout = std::chrono::seconds(60);
};

struct ServerOptions {
  CacheBudget budget;
  ConnectionLimits limits;
  // Starts the thread of one connection. Empty: a detached thread of default
  // stack size. Tests put a failing one here.
  std::function<Status(std::function<void()>)> start_connection_thread;
};

// Binds the endpoint and starts its `sonvex-playback` thread, which runs
// until the process ends. Fails with the system's text when the socket
// cannot be bound or the thread cannot be started (the socket is closed then).
Result<std::shared_ptr<PlaybackServer>> start_playback_server(ServerOptions options = {});

}  // namespace sonvex::playback
