// The HTTP plugin: requests of the page made natively, within the scope of
// the access list, every redirect hop included.
//
//   fetch {method, url, headers: [[name, value], …], body: base64 | null,
//          timeoutMs?}                        -> rid (nothing sent to the page yet)
//   fetch_send {rid}                          -> {status, statusText, url, headers}
//   fetch_read_body {rid}                     -> raw bytes; empty at the end
//   fetch_cancel {rid}, fetch_cancel_body {rid}
//
// The exchange runs on a thread of its own from `fetch` on. Its body waits
// in a small buffer for the page's reads; a body nobody reads for a minute
// is abandoned.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "app/access_list.hpp"
#include "common/encoding.hpp"
#include "platform/thread.hpp"
#include "shell/plugins/plugins.hpp"

namespace sonvex::shell::plugins {

namespace {

// A threshold for letting the next piece in, not a hard cap: a piece is queued whole while the
// count is below it. With 1,048,575 bytes waiting, a piece of 16,384 still goes in and makes
// 1,064,959; the piece after that has to wait.
constexpr std::size_t kMaxBuffered = 1 << 20;
constexpr auto kUnreadLimit = std::chrono::seconds(60);
constexpr int kMaxRedirects = 20;
constexpr const char* kCancelled = "Request cancelled";

// Gives the text for `statusText` from a fixed table. A status that is not listed, such as 418,
// gives an empty text, and the number still reaches the page.
std::string_view reason_phrase(long status) {
  static const std::pair<long, std::string_view> kReasons[] = {
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"}, {206, "Partial Content"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {409, "Conflict"}, {410, "Gone"},
      {413, "Content Too Large"}, {422, "Unprocessable Content"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}};
  for (const auto& [code, text] : kReasons) {
    if (code == status) return text;
  }
  return "";
}

// Used for both methods and header names. An empty text fails, as does one with a space, colon or
// line break, so "X-Id" passes and "X Id" does not.
bool is_token(std::string_view s) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

// The state that the exchange thread and the page's commands share. The mutex guards the fields,
// and `cancelled` is atomic as well so that it can be read without the lock. Whoever moves a
// parked responder out under the lock is the one to settle it, so two threads cannot both answer
// the same call.
struct FetchRequest {
  std::mutex mutex;
  // Wakes the body sink when a read takes a piece, a read is parked or the request is cancelled.
  std::condition_variable room;
  std::optional<app::json> head;
  std::optional<std::string> error;
  std::deque<Bytes> chunks;
  std::size_t buffered = 0;
  bool ended = false;
  std::atomic<bool> cancelled{false};
  std::shared_ptr<app::Responder> waiting_send;
  std::shared_ptr<app::Responder> waiting_read;
  std::string refused_hop;

  // Records the error before the exchange thread notices, so that run_exchange keeps this text and
  // not the failure the abort causes. An exchange that has already ended gets no error, but its
  // unread pieces are dropped. Parked calls are answered after the lock is released.
  void cancel() {
    std::shared_ptr<app::Responder> send, read;
    {
      std::lock_guard lock(mutex);
      cancelled = true;
      if (!ended && !error) error = kCancelled;
      send = std::move(waiting_send);
      read = std::move(waiting_read);
      chunks.clear();
      buffered = 0;
    }
    room.notify_all();
    if (send) send->settle(app::Answer::error(kCancelled));
    if (read) read->settle(app::Answer::error(kCancelled));
  }
};

void run_exchange(std::shared_ptr<FetchRequest> req, platform::HttpRequest http, ScopeCheck scope) {
  // The callbacks below use this plain pointer; `req` keeps the object alive until the function
  // returns, even when the page has closed the number.
  FetchRequest* r = req.get();
  http.error_for_status = false;  // statuses are answers for the page to read
  http.redirects.max_hops = kMaxRedirects;
  // Each hop passed in is held against the same scope as the first URL. The refused address is
  // kept because the error text built after the send names it.
  http.redirects.allow = [r, scope](std::string_view hop) {
    if (scope(hop)) return true;
    std::lock_guard lock(r->mutex);
    r->refused_hop = std::string(hop);
    return false;
  };
  http.progress = [r](const platform::HttpProgress&) { return !r->cancelled.load(); };
  http.sink = platform::ResponseSink{
      [r](const platform::HttpResponseHead& head) -> Status {
        app::json headers = app::json::array();
        for (const auto& h : head.headers) headers.push_back(app::json::array({h.name, h.value}));
        app::json answer = {{"status", head.status},
                            {"statusText", std::string(reason_phrase(head.status))},
                            {"url", head.url},
                            {"headers", std::move(headers)}};
        std::shared_ptr<app::Responder> send;
        {
          // Storing the head and taking the parked call under one lock leaves no gap: a fetch_send
          // that comes earlier is found here, and one that comes later finds `head`.
          std::lock_guard lock(r->mutex);
          r->head = answer;
          send = std::move(r->waiting_send);
        }
        if (send) send->settle(app::Answer::ok_json(answer));
        return {};
      },
      [r](ByteView data) -> Status {
        std::shared_ptr<app::Responder> read;
        {
          std::unique_lock lock(r->mutex);
          // Holds the transfer back while the page is slow. The limit starts anew for each piece,
          // and the result is false if none of the conditions holds when it runs out.
          const bool has_room = r->room.wait_for(lock, kUnreadLimit, [r] {
            return r->cancelled.load() || r->waiting_read || r->buffered < kMaxBuffered;
          });
          // Tested before the room result, because cancel() empties the buffer and so the wait
          // also ends as if there were room.
          if (r->cancelled) return fail(kCancelled);
          if (!has_room) return fail("the response body was not read");
          // A waiting reader gets the piece directly, and `buffered` stays as it is. This needs an
          // empty queue, or the piece would overtake older ones.
          if (r->waiting_read && r->chunks.empty()) {
            read = std::move(r->waiting_read);
          } else {
            r->chunks.emplace_back(data.begin(), data.end());
            r->buffered += data.size();
          }
        }
        if (read) read->settle(app::Answer::ok_bytes(Bytes(data.begin(), data.end())));
        return {};
      }};

  auto result = platform::http_send(http);

  std::shared_ptr<app::Responder> send, read;
  std::optional<std::string> failure;
  {
    std::lock_guard lock(r->mutex);
    r->ended = true;
    // An error already set, such as a cancellation, wins over what the send reports. Otherwise a
    // refused hop is named by its address, a failure from a callback keeps the callback's own
    // text, and the rest use the general text.
    if (!result && !r->error) {
      const auto& e = result.error();
      if (e.kind == platform::HttpError::Kind::Refused && !r->refused_hop.empty()) {
        r->error = "url not allowed on the configured scope: " + r->refused_hop;
      } else if (e.kind == platform::HttpError::Kind::Callback) {
        r->error = e.description;
      } else {
        r->error = e.text();
      }
    }
    failure = r->error;
    send = std::move(r->waiting_send);
    // Pieces still queued stay for later reads, so fetch_read_body reports the end or the error
    // after they are drained.
    if (r->chunks.empty()) read = std::move(r->waiting_read);
  }
  r->room.notify_all();
  // A send still parked here means that no head came, so even an exchange without a failure is
  // answered with an error.
  if (send) send->settle(failure ? app::Answer::error(*failure) : app::Answer::error("the request ended without an answer"));
  if (read) read->settle(failure ? app::Answer::error(*failure) : app::Answer::ok_bytes({}));
}

class HttpPlugin final : public Plugin {
 public:
  HttpPlugin(ScopeCheck scope, platform::HttpNetwork network) : m_scope(std::move(scope)), m_network(std::move(network)) {}

  std::string_view name() const override { return "http"; }

  void initialise(ShellServices& shell, PluginCommands& commands) override {
    ResourceTable* table = &shell.resources();
    auto app = shell.app();
    // Checks all the input before anything is registered, so a refused request leaves no entry in
    // the table. The answer is the number for the other commands and does not wait for the
    // network.
    commands.add(name(), "fetch", run_at_once(app, [this, table](app::Call& c) -> app::CommandResult {
                   SONVEX_TRY(url, c.text("url"));
                   SONVEX_TRY(method, c.optional_text("method"));
                   SONVEX_TRY(headers, c.arg<std::optional<std::vector<std::vector<std::string>>>>("headers"));
                   SONVEX_TRY(body, c.optional_text("body"));
                   SONVEX_TRY(timeout, c.arg<std::optional<std::uint64_t>>("timeoutMs"));

                   auto checked = m_scope(url);
                   if (!checked) return std::move(checked).take_error();
                   platform::HttpRequest http;
                   // Takes the address the scope check returned, not the page's own text.
                   http.url = *checked;
                   http.method = method.value_or("GET");
                   if (!is_token(http.method)) return fail("invalid HTTP method: " + http.method);
                   for (auto& h : headers.value_or(std::vector<std::vector<std::string>>{})) {
                     if (h.size() != 2 || !is_token(h[0])) return fail("invalid HTTP header");
                     http.headers.push_back({std::move(h[0]), std::move(h[1])});
                   }
                   if (body) {
                     auto bytes = base64_decode_strict(*body);
                     if (!bytes) return fail("the request body is not base64");
                     http.body = platform::RequestBody::from_bytes(Bytes(bytes->begin(), bytes->end()));
                   }
                   // A missing timeout and 0 both become zero milliseconds; 1500 becomes 1500 ms.
                   http.timeout = timeout && *timeout > 0 ? std::chrono::milliseconds(*timeout)
                                                          : std::chrono::milliseconds(0);
                   http.network = m_network;

                   auto req = std::make_shared<FetchRequest>();
                   // The number is taken before the thread starts, so a failed start has to close
                   // it again.
                   const std::uint64_t rid = table->add(req);
                   auto started = platform::start_detached_thread(
                       [req, http = std::move(http), scope = m_scope]() mutable {
                         run_exchange(std::move(req), std::move(http), std::move(scope));
                       },
                       "sonvex-fetch");
                   if (!started) {
                     table->close(rid);
                     return std::move(started).take_error();
                   }
                   return app::Reply(app::json(rid));
                 }));

    // Answered when the answer's head has come (or the exchange failed).
    commands.add(name(), "fetch_send", [table, app](app::Invocation inv) {
      auto responder = inv.responder;
      app::Call c(app, inv);
      auto rid = c.u64("rid");
      if (!rid) return (void)responder->settle(app::Answer::error(rid.error()));
      auto req = table->get<FetchRequest>(*rid);
      if (!req) return (void)responder->settle(app::Answer::error("unknown request"));
      std::unique_lock lock(req->mutex);
      // The head comes before any error, so a body that fails later still gives its status here
      // and its error through fetch_read_body. The entry stays open, as the reads need it.
      if (req->head) {
        auto head = *req->head;
        lock.unlock();
        responder->settle(app::Answer::ok_json(head));
      } else if (req->error) {
        auto error = *req->error;
        lock.unlock();
        // No answer will follow for this number, so it is released together with the error.
        table->close(*rid);
        responder->settle(app::Answer::error(error));
      } else if (req->waiting_send) {
        lock.unlock();
        responder->settle(app::Answer::error("the request is already being sent"));
      } else {
        req->waiting_send = responder;
      }
    });

    // The next piece of the body as raw bytes; an empty one at the end.
    commands.add(name(), "fetch_read_body", [table, app](app::Invocation inv) {
      auto responder = inv.responder;
      app::Call c(app, inv);
      auto rid = c.u64("rid");
      if (!rid) return (void)responder->settle(app::Answer::error(rid.error()));
      auto req = table->get<FetchRequest>(*rid);
      if (!req) return (void)responder->settle(app::Answer::error("unknown request"));
      std::unique_lock lock(req->mutex);
      if (!req->chunks.empty()) {
        Bytes piece = std::move(req->chunks.front());
        req->chunks.pop_front();
        // Lowered under the lock and before the notify, so that the woken sink sees the new count.
        req->buffered -= piece.size();
        lock.unlock();
        req->room.notify_all();
        responder->settle(app::Answer::ok_bytes(std::move(piece)));
      } else if (req->error || req->ended) {
        // Reached once the queue is empty. The last answer, an error or the empty piece, also
        // closes the number, and the page need not cancel after reading to the end.
        auto error = req->error;
        lock.unlock();
        table->close(*rid);
        responder->settle(error ? app::Answer::error(*error) : app::Answer::ok_bytes({}));
      } else if (req->waiting_read) {
        lock.unlock();
        responder->settle(app::Answer::error("the body is already being read"));
      } else {
        req->waiting_read = responder;
        lock.unlock();
        req->room.notify_all();
      }
    });

    // Both names do the same: stop the whole exchange and release the number. An unknown number is
    // answered with null too, so cancelling twice does no harm.
    for (const char* command : {"fetch_cancel", "fetch_cancel_body"}) {
      commands.add(name(), command, run_at_once(app, [table](app::Call& c) -> app::CommandResult {
                     SONVEX_TRY(rid, c.u64("rid"));
                     if (auto req = table->get<FetchRequest>(rid)) {
                       req->cancel();
                       table->close(rid);
                     }
                     return app::Reply::null();
                   }));
    }
  }

 private:
  // The fetch command reads both members through `this`, so the plugin has to outlive its
  // commands; each exchange gets its own copy of the scope.
  ScopeCheck m_scope;
  platform::HttpNetwork m_network;
};

}  // namespace

std::unique_ptr<Plugin> http(ScopeCheck scope, platform::HttpNetwork network) {
  return std::make_unique<HttpPlugin>(std::move(scope), std::move(network));
}

}  // namespace sonvex::shell::plugins
