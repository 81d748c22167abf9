/*
 * Runs a blocking HTTP exchange as a chain of hops, each on its own curl handle, and follows
 * redirects itself so that the protocol list, the redirect policy and the credential rule apply
 * before the next request goes out. http_send checks the request, then gives each hop a Hop that
 * the curl callbacks share: on_read pulls the upload from the caller's reader, on_header collects
 * headers and at the blank line has headers_done choose where the body goes, and on_write acts on
 * that choice. A failing reader, sink or progress callback leaves its reason in Hop::stop and
 * makes curl abort; http_send looks there before it looks at curl's own result.
 */
#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/ascii.hpp"

namespace sonvex::platform {
namespace {

constexpr const char* kUserAgent = "Sonvex";
constexpr long kUploadBuffer = 64 * 1024;

void global_init() {
  // Threads may send at once, so the process-wide curl set-up runs a single time, and late callers
  // wait until it is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Guards g_limits. A request copies the limits when it is constructed, so a later change does not
// reach requests that already exist.
std::mutex g_limits_mutex;
TransferLimits g_limits;

// "30 seconds", "1 second", "250 milliseconds".
std::string duration_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  // Whole seconds are named as seconds, anything else stays in milliseconds: 30000 gives "30
  // seconds", 1500 gives "1500 milliseconds".
  if (ms % 1000 != 0) return std::to_string(ms) + (ms == 1 ? " millisecond" : " milliseconds");
  return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
}

// The result is a view into the argument and must not outlive it. The line end is stripped too,
// because curl hands over header lines with their CR LF.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The explicit length of 3 keeps the NUL in the search set; a plain literal would end before it.
bool holds_line_break_or_nul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// Accepts visible ASCII, 33 to 126, without the colon that ends a name. The cast matters where
// char is signed: bytes from 128 up would otherwise compare as negative.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && c != ':';
  });
}

// Other 3xx codes, such as 300 and 304, are handed to the caller as ordinary answers.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "scheme://authority" of a URL, lower-cased; empty when it has none.
std::string origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == url.npos) return {};
  auto rest = url.substr(scheme_end + 3);
  auto end = rest.find_first_of("/?#");
  return ascii_lowercase(url.substr(0, scheme_end + 3 + (end == rest.npos ? rest.size() : end)));
}

bool protocol_allowed(std::string_view url, std::string_view protocols) {
  auto scheme_end = url.find("://");
  // A URL without "://" is refused here, although curl itself would guess a scheme for it.
  if (scheme_end == url.npos) return false;
  const std::string scheme = ascii_lowercase(url.substr(0, scheme_end));
  std::size_t start = 0;
  // Walks the comma-separated list and trims each item. For "http,https" the first comma is at 4,
  // so the second item starts at 5 and runs to the end, where the missing comma ends the loop.
  while (start <= protocols.size()) {
    auto comma = protocols.find(',', start);
    auto item = trim(protocols.substr(start, comma == protocols.npos ? protocols.npos : comma - start));
    if (ascii_iequals(item, scheme) || ascii_iequals(item, "all")) return true;
    if (comma == protocols.npos) break;
    start = comma + 1;
  }
  return false;
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Declared early because headers_done needs it before its definition.
std::string redirect_method(long status, const std::string& method);

// One hop of an exchange: what the callbacks see and record.
struct Hop {
  // Borrowed from http_send's caller, as the body is; both must stay in place while the hop runs.
  const HttpRequest* req = nullptr;
  const RequestBody* body = nullptr;  // null: no body on this hop
  std::string method;
  bool may_follow = false;            // hops are left for a redirect

  // Request body.
  std::uint64_t sent = 0;
  // Set once the reader has answered 0, so that it is not called again after its end; on_seek
  // clears it.
  bool end_seen = false;

  // Answer.
  enum class Take { Undecided, Memory, Sink, ErrorBody, Discard };
  // Chosen by headers_done when a final header block ends, and put back to Undecided by the next
  // status line.
  Take take = Take::Undecided;
  long status = 0;
  int http_major = 0;
  HttpHeaders headers;
  std::string body_bytes;
  bool body_cut = false;  // what was kept is all that will be read

  // Why the exchange stopped, when a callback stopped it.
  std::optional<HttpError> stop;

  // Not owned; the callbacks use it to ask curl for the status and the URL.
  CURL* easy = nullptr;
};

HttpError transport(std::string d) { return HttpError{HttpError::Kind::Transport, std::move(d)}; }
HttpError callback_error(std::string d) { return HttpError{HttpError::Kind::Callback, std::move(d)}; }

// Confirms that the body ended where it said it would.
bool confirm_body_end(Hop& h) {
  if (h.end_seen) return true;
  // The buffer is not empty, so an answer of 0 can only mean the end; a single byte read here
  // already proves the body too long.
  std::uint8_t probe[64];
  auto r = h.body->read(std::span(probe, sizeof probe));
  if (!r) {
    h.stop = callback_error(r.error());
    return false;
  }
  if (*r != 0) {
    h.stop = transport("the request body is longer than its declared length");
    return false;
  }
  h.end_seen = true;
  return true;
}

size_t on_read(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto& h = *static_cast<Hop*>(userdata);
  const std::uint64_t length = h.body->length;
  // With the declared length sent, 0 tells curl that the upload is over.
  if (h.sent >= length) return confirm_body_end(h) ? 0 : CURL_READFUNC_ABORT;
  // Never asks for more than is still owed: with a length of 100000, 65536 sent and a 65536-byte
  // buffer, it asks for 34464.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size * nitems, length - h.sent));
  auto r = h.body->read(std::span(reinterpret_cast<std::uint8_t*>(buffer), want));
  if (!r) {
    h.stop = callback_error(r.error());
    return CURL_READFUNC_ABORT;
  }
  // A count of 0 here comes too early, since bytes are still owed. A count above the request would
  // also push `sent` past the length.
  if (*r == 0 || *r > want) {
    h.stop = transport(*r == 0 ? "the request body ended before its declared length"
                               : "the request body reader overran its buffer");
    return CURL_READFUNC_ABORT;
  }
  h.sent += *r;
  // curl knows the length and need not call again after the last byte, so the end is checked now.
  // On failure the last piece is withheld and the server never receives a complete body.
  if (h.sent == length && !confirm_body_end(h)) return CURL_READFUNC_ABORT;
  return *r;
}

int on_seek(void* userdata, curl_off_t offset, int origin) {
  auto& h = *static_cast<Hop*>(userdata);
  // curl calls this when it has to send the body again, for instance after a reused connection
  // turns out to be dead. Only a return to the first byte is supported, and the counters below
  // must go back together with the reader.
  if (offset != 0 || origin != SEEK_SET || !h.body->rewind || !h.body->rewind()) return CURL_SEEKFUNC_CANTSEEK;
  h.sent = 0;
  h.end_seen = false;
  return CURL_SEEKFUNC_OK;
}

// Decides where the body of the answer whose headers just ended goes.
bool headers_done(Hop& h) {
  long status = 0;
  curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &status);
  h.status = status;
  if (status >= 100 && status < 200) return true;  // an interim answer; the real one follows
  // A redirect that resends its body can be followed only with a body that starts over.
  const bool resends = h.body != nullptr && redirect_method(status, h.method) == h.method;
  // Must be decided before body bytes arrive, so that a followed redirect never reaches the sink.
  // A 302 to a POST turns into GET and needs no rewind; a 307 to a POST without one falls through
  // and is delivered as the answer.
  if (h.may_follow && is_redirect(status) && find_header(h.headers, "location") && (!resends || h.body->rewind)) {
    h.take = Hop::Take::Discard;
  } else if (h.req->error_for_status && status >= 400) {
    // Comes before the sink test, so an error page is kept for HttpError and not written where the
    // caller expects data.
    h.take = Hop::Take::ErrorBody;
  } else if (h.req->sink) {
    h.take = Hop::Take::Sink;
    if (h.req->sink->on_head) {
      // The string belongs to the curl handle; the head takes its own copy.
      char* url = nullptr;
      curl_easy_getinfo(h.easy, CURLINFO_EFFECTIVE_URL, &url);
      HttpResponseHead head{status, h.headers, url ? url : "", h.http_major};
      auto st = h.req->sink->on_head(head);
      if (!st) {
        h.stop = callback_error(st.error());
        return false;
      }
    }
  } else {
    h.take = Hop::Take::Memory;
  }
  return true;
}

size_t on_header(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto& h = *static_cast<Hop*>(userdata);
  const std::size_t n = size * nitems;
  std::string_view line(buffer, n);
  if (line.rfind("HTTP/", 0) == 0) {  // a status line starts a new answer
    // Reads the digit after the slash: "HTTP/1.1 200 OK" gives 1 and "HTTP/2 200" gives 2.
    h.http_major = line.size() > 5 && line[5] >= '0' && line[5] <= '9' ? line[5] - '0' : 0;
    // Drops the headers of an earlier block, such as a 100 answer, so that only those of the last
    // answer remain.
    h.headers.clear();
    h.take = Hop::Take::Undecided;
    return n;
  }
  // The blank line ends the block. Returning 0 for a non-empty line makes curl abort the transfer.
  if (trim(line).empty()) return headers_done(h) ? n : 0;
  if ((line.front() == ' ' || line.front() == '\t') && !h.headers.empty()) {  // folded continuation
    h.headers.back().value.append(" ").append(trim(line));
    return n;
  }
  auto colon = line.find(':');
  if (colon == line.npos) return n;
  h.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  return n;
}

// curl treats any count other than n as a write error, which is how this function ends a transfer.
size_t on_write(char* data, size_t size, size_t nmemb, void* userdata) {
  auto& h = *static_cast<Hop*>(userdata);
  const std::size_t n = size * nmemb;
  switch (h.take) {
    case Hop::Take::Memory:
    case Hop::Take::Undecided:  // no header block at all (HTTP/0.9 is off): keep it
    case Hop::Take::ErrorBody: {
      const std::size_t cap = h.take == Hop::Take::ErrorBody
                                  ? std::min(HttpError::kMaxErrorBody, h.req->max_body_kept)
                                  : h.req->max_body_kept;
      // The inner min keeps the subtraction from wrapping below zero. With a cap of 10, 8 bytes
      // held and 5 arriving, room is 2: two bytes are kept and the body is marked cut. A body that
      // exactly fills the cap is not cut.
      const std::size_t room = cap - std::min(h.body_bytes.size(), cap);
      h.body_bytes.append(data, std::min(n, room));
      if (n <= room) return n;
      // The rest would only be thrown away: stop reading (curl ends the
      // transfer with a write error, which is no failure here).
      h.body_cut = true;
      return 0;
    }
    case Hop::Take::Sink: {
      auto st = h.req->sink->on_data(ByteView(reinterpret_cast<const std::uint8_t*>(data), n));
      if (!st) {
        h.stop = callback_error(st.error());
        return 0;
      }
      return n;
    }
    case Hop::Take::Discard:
      return n;
  }
  return n;
}

int on_progress(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto& h = *static_cast<Hop*>(userdata);
  // curl passes the download counts first, while HttpProgress starts with the upload, so the order
  // is swapped here.
  HttpProgress p{static_cast<std::uint64_t>(ulnow), static_cast<std::uint64_t>(ultotal),
                 static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal)};
  if (h.req->progress(p)) return 0;
  h.stop = HttpError{HttpError::Kind::Cancelled, "the request was cancelled"};
  return 1;
}

// The method of the request that follows a redirect: 303 and a POST's
// 301/302 become GET, without the body; 307 and 308 resend as they were.
std::string redirect_method(long status, const std::string& method) {
  // A 303 to a PUT becomes GET while HEAD stays HEAD; a 301 to a PUT keeps its method.
  if (status == 303 && method != "HEAD") return "GET";
  if ((status == 301 || status == 302) && method == "POST") return "GET";
  return method;
}

}  // namespace

// The view points into `headers` and is valid only while that entry is unchanged. A header present
// with an empty value gives an empty view, not nullopt.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

RequestBody RequestBody::from_bytes(Bytes bytes) {
  struct State {
    Bytes data;
    std::size_t pos = 0;
  };
  // Both functions, and copies of the RequestBody, share this one state and its read position.
  // Sending the same body a second time therefore needs a rewind first, and two copies must not be
  // sent at once.
  auto s = std::make_shared<State>();
  s->data = std::move(bytes);
  RequestBody b;
  b.length = s->data.size();
  b.read = [s](std::span<std::uint8_t> buf) -> Result<std::size_t> {
    // At the end of the data this is 0, the end signal the client waits for.
    const std::size_t n = std::min(buf.size(), s->data.size() - s->pos);
    std::copy_n(s->data.begin() + static_cast<std::ptrdiff_t>(s->pos), n, buf.begin());
    s->pos += n;
    return n;
  };
  b.rewind = [s] {
    s->pos = 0;
    return true;
  };
  return b;
}

std::string text_if_utf8(std::string_view bytes) {
  // UTF-8 as RFC 3629 allows it: no overlongs, surrogates or values past U+10FFFF.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char c = p[i];
    // The lead byte's high bits give the sequence length; a stray continuation byte or a lead of
    // 0xF8 and above gives 0 and fails the text.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > n) return {};
    // Keeps the lead byte's payload bits, and each continuation byte then adds six: E2 82 AC goes
    // 0x2, 0x82, 0x20AC.
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return {};
      cp = (cp << 6) | (p[i + k] & 0x3f);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin holds the smallest value that needs each length. C0 AF decodes to 0x2F, below the 0x80
    // of two bytes, and is rejected.
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return {};
    i += len;
  }
  return std::string(bytes);
}

TransferLimits default_transfer_limits() {
  std::lock_guard lock(g_limits_mutex);
  return g_limits;
}

void set_default_transfer_limits(const TransferLimits& limits) {
  std::lock_guard lock(g_limits_mutex);
  g_limits = limits;
}

std::string HttpError::body_text() const { return text_if_utf8(body); }

std::string HttpError::text() const {
  if (kind != Kind::Status) return description;
  static const std::pair<long, const char*> kReasons[] = {
      {400, "Bad Request"},        {401, "Unauthorized"},          {403, "Forbidden"},
      {404, "Not Found"},          {405, "Method Not Allowed"},    {408, "Request Timeout"},
      {409, "Conflict"},           {410, "Gone"},                  {413, "Content Too Large"},
      {416, "Range Not Satisfiable"}, {429, "Too Many Requests"}, {500, "Internal Server Error"},
      {501, "Not Implemented"},    {502, "Bad Gateway"},           {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  std::string s = "HTTP status " + std::to_string(status);
  // A code missing from the table leaves the text at the bare number, as in "HTTP status 418".
  for (const auto& [code, reason] : kReasons) {
    if (code == status) s.append(" ").append(reason);
  }
  return s;
}

HttpResult http_send(const HttpRequest& request) {
  global_init();
  using Clock = std::chrono::steady_clock;
  const bool limited = request.timeout.count() > 0;
  // Fixed once, before the first hop, so that redirects use up the same allowance. A timeout of 0
  // or less means no overall limit.
  const auto deadline = Clock::now() + request.timeout;

  for (const auto& hd : request.headers) {
    // A line break inside a value would start another header line. One check serves every hop,
    // because redirects only remove headers from the list.
    if (!valid_header_name(hd.name) || holds_line_break_or_nul(hd.value)) {
      return transport("a request header holds a line break, NUL or an invalid name");
    }
  }
  if (request.body) {
    if (!request.body->read) return transport("the request body has no reader");
    // Compared as text, so "010" does not match a length of 10.
    if (auto cl = find_header(request.headers, "content-length");
        cl && (*cl).compare(std::to_string(request.body->length)) != 0) {
      return transport("the Content-Length header does not match the request body");
    }
  }

  std::string method = request.method;
  std::string url = request.url;
  HttpHeaders headers = request.headers;
  // Points into the request; set to null once a redirect drops the body.
  const RequestBody* body = request.body ? &*request.body : nullptr;

  for (int hops = 0;; ++hops) {
    if (!protocol_allowed(url, request.protocols)) {
      if (hops == 0) return transport("the URL's protocol is not allowed");
      return HttpError{HttpError::Kind::Refused, "redirected to a protocol that is not allowed"};
    }

    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) return transport("the HTTP client could not start");
    CURL* e = easy.get();
    Hop h;
    h.req = &request;
    h.body = body;
    h.easy = e;
    h.method = method;
    // This bounds the loop. With max_hops 2 the first two answers may be followed and a third
    // redirect is returned as the answer, so at most three requests go out.
    h.may_follow = hops < request.redirects.max_hops;

    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps curl from using signals for its timeouts, which would not work with several threads
    // sending at once.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
    // curl must not follow on its own, or the checks at the end of this loop would be passed by.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
    if (!request.network.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, request.network.ca_file.c_str());
    std::unique_ptr<curl_slist, SlistFree> connect_to;
    for (const auto& c : request.network.connect_to) {
      // On failure curl returns null and leaves the old list intact, still owned by connect_to. On
      // success the old pointer must be released before the reset, since appending to a non-empty
      // list returns the same head and reset would free it.
      curl_slist* next = curl_slist_append(connect_to.get(), c.c_str());
      if (next == nullptr) return transport("the HTTP client ran out of memory");
      (void)connect_to.release();
      connect_to.reset(next);
    }
    if (connect_to) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &h);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &h);
    if (request.progress) {
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, &h);
    }
    if (limited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The check is needed because curl reads a timeout of 0 as no limit. With 30 seconds allowed
      // and 12 spent on the first hop, the second gets about 18000 milliseconds.
      if (left <= 0) return transport("the request timed out");
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }
    const TransferLimits& limits = request.limits;
    if (limits.connect_timeout.count() > 0) {
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    }
    // Both values are needed; a 0 in either turns the stall check off, and the timeout text below
    // must then not blame a stall.
    const bool speed_checked = limits.low_speed_bytes > 0 && limits.low_speed_time.count() > 0;
    if (speed_checked) {
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.low_speed_bytes));
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
    }

    // Method and body. curl's POST machinery carries a body of known length
    // for any method; CUSTOMREQUEST only renames it.
    if (body) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->length));
      curl_easy_setopt(e, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(e, CURLOPT_READDATA, &h);
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, on_seek);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, &h);
      curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
      if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
      // curl reads nothing of an empty body; the reader still sees its end.
      if (body->length == 0 && !confirm_body_end(h)) return std::move(*h.stop);
    } else if (method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      // An empty string, not a missing one: without it curl would ask its read callback for the
      // body, which by default reads standard input.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    // Headers in the caller's order. "Name;" sends an empty value; "Name:"
    // takes away a header that curl would add on its own.
    std::unique_ptr<curl_slist, SlistFree> list;
    auto add = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(list.get(), line.c_str());
      if (next != nullptr) {
        (void)list.release();
        list.reset(next);
      }
      return next != nullptr;
    };
    bool added = true;
    // After the first failure nothing more is appended, and the request is given up below.
    for (const auto& hd : headers) added = added && add(hd.name + (hd.value.empty() ? ";" : ": " + hd.value));
    const bool posts = body != nullptr || method == "POST";
    // curl's POST would otherwise label the body as form data.
    if (posts && !find_header(headers, "content-type")) added = added && add("Content-Type:");
    // Without this curl may announce a larger upload with Expect and wait for the server's
    // go-ahead before sending it.
    if (posts && !find_header(headers, "expect")) added = added && add("Expect:");
    if (!added) return transport("the HTTP client ran out of memory");
    // curl keeps the pointer and does not copy the list, so `list` has to live until the transfer
    // is over.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());

    // The callbacks run inside this call on the calling thread, so `h` needs no lock.
    const CURLcode rc = curl_easy_perform(e);
    // Must come first: curl only reports an abort or a write error here, while `stop` holds the
    // actual reason.
    if (h.stop) return std::move(*h.stop);
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      // curl ends all three limits alike; which one it was decides the text.
      // curl's clock for the timeout started after the deadline was set, so
      // the deadline has passed when the timeout ended it (a second of slack
      // for rounding).
      if (limited && Clock::now() + std::chrono::seconds(1) >= deadline) return transport("the request timed out");
      curl_off_t connected_at = 0;  // 0 until the connection was made, handshakes included
      curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &connected_at);
      if (connected_at == 0 && limits.connect_timeout.count() > 0) {
        return transport("the connection to the server timed out after " + duration_text(limits.connect_timeout));
      }
      if (connected_at != 0 && speed_checked) {
        return transport("the transfer stalled: less than " + std::to_string(limits.low_speed_bytes) +
                         " bytes a second for " + duration_text(limits.low_speed_time));
      }
      // Reached, for example, when connect_timeout is 0 and curl's own connection limit ran out.
      return transport("the request timed out");
    }
    // A body cut at the cap is a success. The same curl code without body_cut is a real failure.
    const bool stopped_reading = rc == CURLE_WRITE_ERROR && h.body_cut;
    if (rc != CURLE_OK && !stopped_reading) {
      return transport(errbuf[0] != 0 ? std::string(errbuf) : curl_easy_strerror(rc));
    }

    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);

    if (h.take == Hop::Take::Discard) {
      char* next = nullptr;
      // curl resolves Location against the current URL, so a relative one arrives absolute. It is
      // copied at once because the string dies with this hop's handle.
      curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next);
      const std::string next_url = next ? next : "";
      const std::string next_method = redirect_method(status, method);
      const bool resend = next_method == method && body != nullptr;
      // The reader is rewound only when the body will really be sent again; if that fails, the
      // redirect itself is returned.
      if (!next_url.empty() && (!resend || (body->rewind && body->rewind()))) {
        if (!protocol_allowed(next_url, request.protocols)) {
          return HttpError{HttpError::Kind::Refused, "redirected to a protocol that is not allowed"};
        }
        // Asked after the protocol check, so the policy only sees URLs whose protocol is allowed.
        if (request.redirects.allow && !request.redirects.allow(next_url)) {
          return HttpError{HttpError::Kind::Refused, "redirected to an address that is not allowed"};
        }
        // Credentials stay with the origin they were given for.
        if (origin_of(next_url) != origin_of(url)) {
          std::erase_if(headers, [](const HttpHeader& x) {
            return ascii_iequals(x.name, "authorization") || ascii_iequals(x.name, "cookie");
          });
        }
        // The body's headers go with it; a Content-Length left on the GET would promise bytes that
        // never come.
        if (!resend && body != nullptr) {
          body = nullptr;
          std::erase_if(headers, [](const HttpHeader& x) {
            return ascii_iequals(x.name, "content-length") || ascii_iequals(x.name, "content-type");
          });
        }
        method = next_method;
        url = next_url;
        continue;
      }
      // Not followable after all: the redirect is the answer (its body is gone).
    }

    if (request.error_for_status && status >= 400) {
      HttpError err{HttpError::Kind::Status, {}, status, std::move(h.body_bytes), h.body_cut};
      return err;
    }
    HttpResponse resp;
    resp.status = status;
    resp.headers = std::move(h.headers);
    // Copies curl's string while the handle is still alive, falling back to the URL that was
    // requested.
    resp.url = effective ? effective : url;
    resp.body = std::move(h.body_bytes);
    resp.body_cut = h.body_cut;
    return resp;
  }
}

}  // namespace sonvex::platform
