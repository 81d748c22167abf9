// The loopback playback endpoint over real sockets, read with libcurl: the
// statuses, the exact headers and the body bytes for plain and encrypted
// sources, local and remote. Expected bodies are slices of the plaintext the
// fixtures were made from; expected headers are the endpoint's own list.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/keys/track_keys.hpp"
#include "curl_client.hpp"
#include "fs_test_util.hpp"
#include "loopback_http.hpp"
#include "playback/server.hpp"
#include "playback/token.hpp"
#include "track_fixture.hpp"

using namespace sonvex;
using namespace sonvex::playback;
using test::CurlAnswer;
using test::CurlClient;
using test::CurlOptions;
using test::LoopbackHttpServer;
using ::testing::ElementsAreArray;

namespace {

constexpr const char* kType = "audio/flac";

void write_bytes(const std::filesystem::path& p, ByteView b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::string slice(const Bytes& b, std::uint64_t start, std::uint64_t end) {
  return std::string(reinterpret_cast<const char*>(b.data()) + start, end - start);
}

// The head of a 200 (no range) or 206 answer.
struct Span {
  std::uint64_t start, end;
};
std::vector<std::string> content_head(std::optional<Span> range, std::uint64_t total, std::uint64_t length) {
  std::vector<std::string> h = {std::string("Content-Type: ") + kType, "Accept-Ranges: bytes",
                                "Access-Control-Allow-Origin: *", "Cache-Control: no-store"};
  if (range) {
    h.push_back("Content-Range: bytes " + std::to_string(range->start) + "-" + std::to_string(range->end - 1) + "/" +
                std::to_string(total));
  }
  h.push_back("Content-Length: " + std::to_string(length));
  return h;
}

class EndpointTest : public ::testing::Test {
 protected:
  // One server per process, as in the program, for the tests that need no
  // options of their own: servers run until the process ends.
  void SetUp() override {
    static std::shared_ptr<PlaybackServer> shared = [] {
      auto s = start_playback_server();
      return s ? s.value() : nullptr;
    }();
    ASSERT_NE(shared, nullptr);
    m_server = shared;
  }

  void start(ServerOptions options) {
    auto s = start_playback_server(std::move(options));
    ASSERT_TRUE(s) << s.error();
    m_server = s.value();
  }

  // Registers the session under a fresh token; its URL.
  std::string add(SessionPtr session) {
    std::string token = draw_token();
    std::string url = playback_url(m_server->port, token);
    m_server->sessions->insert(std::move(token), std::move(session));
    return url;
  }

  SessionPtr plain(const Bytes& data, const std::string& name = "plain.bin") {
    const auto path = m_dir / name;
    write_bytes(path, data);
    return std::make_shared<PlaybackSession>(std::nullopt, kType, TrackSource::local(path), data.size());
  }

  SessionPtr encrypted(const test::TrackFixture& t, TrackSource source) {
    auto opened = commands::keys::open_encrypted_source(std::move(source), t.key, t.track_id, t.file_id, std::nullopt,
                                                        std::nullopt, kType);
    if (auto* e = std::get_if<PlaybackError>(&opened)) ADD_FAILURE() << e->text();
    return std::get<SessionPtr>(opened);
  }

  SessionPtr encrypted_local(const test::TrackFixture& t, const std::string& name = "track.svxe") {
    const auto path = m_dir / name;
    write_bytes(path, t.file);
    return encrypted(t, TrackSource::local(path));
  }

  std::uint16_t port() const { return m_server->port; }

  std::shared_ptr<PlaybackServer> m_server;
  test::TempDir m_dir;
};

struct RangeCase {
  const char* header;  // a whole header line; nullptr for none
  int status;
  std::uint64_t start, end;  // expected body for 200/206
};

// Checks every case against one session of `data`.
void check_ranges(const std::string& url, const Bytes& data, const std::vector<RangeCase>& cases,
                  const std::string& what) {
  CurlClient c;
  const std::uint64_t total = data.size();
  for (const auto& k : cases) {
    SCOPED_TRACE(what + ", " + (k.header ? k.header : "(no Range)"));
    std::vector<std::string> headers;
    if (k.header) headers.push_back(k.header);
    const CurlAnswer a = c.fetch(url, headers);
    ASSERT_EQ(a.code, CURLE_OK) << curl_easy_strerror(a.code);
    ASSERT_EQ(a.status, k.status);
    if (k.status == 416) {
      EXPECT_THAT(a.header_lines(),
                  ElementsAreArray({"Content-Range: bytes */" + std::to_string(total), std::string("Content-Length: 0")}));
      EXPECT_EQ(a.body, "");
      continue;
    }
    std::optional<Span> range;
    if (k.status == 206) range = Span{k.start, k.end};
    EXPECT_THAT(a.header_lines(), ElementsAreArray(content_head(range, total, k.end - k.start)));
    EXPECT_TRUE(a.body == slice(data, k.start, k.end)) << "body of " << a.body.size() << " bytes differs";
  }
}

// The edge cases on a track of 200 bytes.
const std::vector<RangeCase> kSmallCases = {
    {nullptr, 200, 0, 200},
    {"Range: bytes=0-", 206, 0, 200},
    {"Range: bytes=-500", 206, 0, 200},
    {"Range: bytes=-20", 206, 180, 200},
    {"Range: bytes=100-50", 416, 0, 0},
    {"Range: bytes=0-0", 206, 0, 1},
    {"Range: bytes=199-199", 206, 199, 200},
    {"Range: bytes=10-1000", 206, 10, 200},
    {"Range: bytes=0-99,200-299", 206, 0, 100},
    {"Range: Bytes=0-1", 416, 0, 0},
    {"Range: bytes=0 - 1", 416, 0, 0},
    {"Range: bytes=5", 416, 0, 0},
    {"Range: bytes=-", 416, 0, 0},
    {"Range: bytes= 0-1", 206, 0, 2},
    {"Range: bytes=+10-+20", 206, 10, 21},
    {"Range: bytes=200-", 416, 0, 0},
    {"range: bytes=3-4", 206, 3, 5},
    {"RANGE: bytes=3-4", 206, 3, 5},
};

// Bodies longer than the first read and than one piece, across chunks.
const std::vector<RangeCase> kLargeCases = {
    {nullptr, 200, 0, 700000},
    {"Range: bytes=0-", 206, 0, 700000},
    {"Range: bytes=1000-", 206, 1000, 700000},
    {"Range: bytes=65530-65545", 206, 65530, 65546},
    {"Range: bytes=65536-65536", 206, 65536, 65537},
    {"Range: bytes=-70000", 206, 630000, 700000},
    {"Range: bytes=699999-", 206, 699999, 700000},
    {"Range: bytes=12345-400000", 206, 12345, 400001},
};

}  // namespace

TEST_F(EndpointTest, RangesOfPlainAndEncryptedLocalSources) {
  const Bytes small = test::patterned(200, 3);
  const Bytes large = test::patterned(700000, 5);
  check_ranges(add(plain(small, "small.bin")), small, kSmallCases, "plain, 200 bytes");
  check_ranges(add(plain(large, "large.bin")), large, kLargeCases, "plain, 700000 bytes");
  // The smallest chunk length keeps the 200 bytes in one chunk; 700,000
  // bytes of 65,536-byte chunks span eleven.
  check_ranges(add(encrypted_local(test::make_track(small, 4096), "small.svxe")), small, kSmallCases,
               "encrypted, 200 bytes");
  check_ranges(add(encrypted_local(test::make_track(large, 65536), "large.svxe")), large, kLargeCases,
               "encrypted, 700000 bytes");
  // Chunks smaller than a piece: one read crosses many chunks.
  check_ranges(add(encrypted_local(test::make_track(large, 4096), "large4k.svxe")), large, kLargeCases,
               "encrypted in 4 KiB chunks");
}

TEST_F(EndpointTest, RangesOfAnEncryptedRemoteSource) {
  const Bytes small = test::patterned(200, 3);
  const Bytes large = test::patterned(700000, 5);
  const auto t_small = test::make_track(small, 4096);
  const auto t_large = test::make_track(large, 65536);
  const std::string f_small = test::as_text(t_small.file), f_large = test::as_text(t_large.file);
  LoopbackHttpServer s1([&](const auto& r) { return test::range_answer(f_small, r); });
  LoopbackHttpServer s2([&](const auto& r) { return test::range_answer(f_large, r); });
  check_ranges(add(encrypted(t_small, TrackSource::remote(s1.url("/small.svxe?token=x")))), small, kSmallCases,
               "remote, 200 bytes");
  check_ranges(add(encrypted(t_large, TrackSource::remote(s2.url("/large.svxe")))), large, kLargeCases,
               "remote, 700000 bytes");
}

TEST_F(EndpointTest, EmptyTracks) {
  const Bytes none;
  for (SessionPtr s : {plain(none, "empty.bin"), encrypted_local(test::make_track(none, 65536))}) {
    const std::string url = add(s);
    check_ranges(url, none,
                 {{nullptr, 200, 0, 0},
                  {"Range: bytes=0-", 416, 0, 0},
                  {"Range: bytes=0-0", 416, 0, 0},
                  {"Range: bytes=-1", 416, 0, 0},
                  {"Range: bytes=-0", 416, 0, 0}},
                 "empty track");
  }
}

TEST_F(EndpointTest, OnlyTheFirstRangeHeaderCounts) {
  const Bytes data = test::patterned(200, 3);
  const std::string url = add(plain(data));
  CurlClient c;
  auto a = c.fetch(url, {"range: bytes=0-1", "Range: bytes=5-9"});
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, slice(data, 0, 2));
  a = c.fetch(url, {"Range: bytes=junk", "Range: bytes=5-9"});
  EXPECT_EQ(a.status, 416);
}

TEST_F(EndpointTest, PathsAndTokens) {
  const Bytes data = test::patterned(200, 3);
  const std::string url = add(plain(data));
  const std::string token = url.substr(url.rfind('/') + 1);
  const std::string base = "http://127.0.0.1:" + std::to_string(port());
  const std::pair<std::string, int> cases[] = {
      {"/s/" + token, 200},
      {"/s/" + token + "?t=123", 200},
      {"/s/" + token + "?", 200},
      {"/s/" + token + "/", 404},
      {"/s/" + token + "x", 404},
      {"/s/" + token.substr(0, 31), 404},
      {"/s/" + token + "%20", 404},
      {"/S/" + token, 404},
      {"/x/" + token, 404},
      {"/s/", 404},
      {"/", 404},
      {"/s/" + draw_token(), 404},  // never issued
  };
  CurlClient c;
  for (const auto& [path, status] : cases) {
    SCOPED_TRACE(path);
    const CurlAnswer a = c.fetch(base + path);
    ASSERT_EQ(a.code, CURLE_OK);
    EXPECT_EQ(a.status, status);
    if (status == 404) {
      EXPECT_THAT(a.header_lines(), ElementsAreArray({"Content-Length: 0"}));
      EXPECT_EQ(a.body, "");
    } else {
      EXPECT_EQ(a.body, slice(data, 0, 200));
    }
  }
  // A token differing only in letter case is another token.
  std::string flipped = token;
  for (char& ch : flipped) {
    if (ch >= 'a' && ch <= 'z') {
      ch = static_cast<char>(ch - 'a' + 'A');
      break;
    }
  }
  if (flipped != token) {
    EXPECT_EQ(c.fetch(base + "/s/" + flipped).status, 404);
  }
}

TEST_F(EndpointTest, SessionEightHoursOldIsUnknown) {
  using namespace std::chrono_literals;
  const Bytes data = test::patterned(200, 3);
  const auto now = PlaybackSession::Clock::now();
  auto aged = [&](PlaybackSession::Clock::duration age) {
    write_bytes(m_dir / "aged.bin", data);
    auto s = std::make_shared<PlaybackSession>(std::nullopt, kType, TrackSource::local(m_dir / "aged.bin"), data.size(),
                                               now - age);
    const std::string token = draw_token();
    m_server->sessions->insert(token, std::move(s), now - age);  // no later playback_open purges it
    return playback_url(m_server->port, token);
  };
  const std::string fresh = aged(28800s - 60s), expired = aged(28800s);
  CurlClient c;
  EXPECT_EQ(c.fetch(fresh).status, 200);
  const CurlAnswer a = c.fetch(expired, {"Range: bytes=0-9"});
  EXPECT_EQ(a.status, 404);
  EXPECT_THAT(a.header_lines(), ElementsAreArray({"Content-Length: 0"}));
}

TEST_F(EndpointTest, MethodsAreAnsweredLikeGetAndHeadHasNoBody) {
  const Bytes data = test::patterned(300000, 9);
  const std::string url = add(encrypted_local(test::make_track(data, 65536)));
  CurlClient c;
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "OPTIONS", "FOO"}) {
    SCOPED_TRACE(method);
    CurlOptions o;
    o.method = method;
    if (std::string(method) == "POST") o.body = "ignored request body";
    const CurlAnswer a = c.fetch(url, {"Range: bytes=10-20"}, o);
    ASSERT_EQ(a.code, CURLE_OK);
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.body, slice(data, 10, 21));
  }
  CurlOptions head;
  head.method = "HEAD";
  CurlAnswer a = c.fetch(url, {}, head);
  EXPECT_EQ(a.code, CURLE_OK);
  EXPECT_EQ(a.status, 200);
  EXPECT_THAT(a.header_lines(), ElementsAreArray(content_head(std::nullopt, 300000, 300000)));
  EXPECT_EQ(a.body, "");
  a = c.fetch(url, {"Range: bytes=-100"}, head);
  EXPECT_EQ(a.status, 206);
  EXPECT_THAT(a.header_lines(), ElementsAreArray(content_head(Span{299900, 300000}, 300000, 100)));
  a = c.fetch(url, {"Range: bytes=300000-"}, head);
  EXPECT_EQ(a.status, 416);
  // The connection was kept for all of them.
  EXPECT_EQ(a.new_connections, 0);
}

TEST_F(EndpointTest, FramingWithContentLengthAndKeepAlive) {
  const Bytes data = test::patterned(300000, 1);
  const std::string url = add(plain(data));
  CurlClient c;
  CurlAnswer a = c.fetch(url);
  EXPECT_EQ(a.new_connections, 1);
  a = c.fetch(url, {"Range: bytes=5-9"});
  EXPECT_EQ(a.new_connections, 0);  // the same connection
  a = c.fetch(url + "-unknown");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.new_connections, 0);

  CurlOptions old;
  old.http10 = true;
  a = c.fetch(url, {}, old);
  EXPECT_EQ(a.code, CURLE_OK);
  EXPECT_EQ(a.status, 200);
  EXPECT_THAT(a.header_lines(), ElementsAreArray(content_head(std::nullopt, 300000, 300000)));
  EXPECT_TRUE(a.body == slice(data, 0, 300000));

  // A client that asks to close gets the whole body and the close.
  a = c.fetch(url, {"Connection: close"});
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(a.body == slice(data, 0, 300000));
  EXPECT_THAT(a.header_lines(), ::testing::Contains("Connection: close"));
}

TEST_F(EndpointTest, FailedFirstReadIs502WithOneLineOnStandardError) {
  auto t = test::make_track(test::patterned(300000, 2), 65536);
  const std::string intact = test::as_text(t.file);
  std::string damaged = intact;
  damaged[48 + 100] ^= 1;  // inside chunk 0
  const auto local = encrypted_local(t);
  write_bytes(m_dir / "track.svxe", as_bytes(damaged));  // damaged after the header was checked
  const std::string local_url = add(local);

  std::atomic<int> status{200};
  LoopbackHttpServer srv([&](const auto& r) {
    if (status.load() != 200) return LoopbackHttpServer::answer(status.load(), "no");
    return test::range_answer(intact, r);
  });
  const std::string remote_url = add(encrypted(t, TrackSource::remote(srv.url("/t.svxe?signature=secret"))));
  status = 403;

  const std::pair<std::string, std::string> cases[] = {
      {local_url, "[playback] This encrypted file failed its integrity check.\n"},
      {remote_url, "[playback] Couldn't download the track: status code 403\n"},
  };
  CurlClient c;
  for (const auto& [url, line] : cases) {
    for (const char* method : {"GET", "HEAD"}) {
      SCOPED_TRACE(std::string(method) + " " + line);
      CurlOptions o;
      o.method = method;
      testing::internal::CaptureStderr();
      const CurlAnswer a = c.fetch(url, {"Range: bytes=10-"}, o);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(a.code, CURLE_OK);
      EXPECT_EQ(a.status, 502);
      EXPECT_THAT(a.header_lines(), ElementsAreArray({"Content-Length: 0"}));
      EXPECT_EQ(a.body, "");
      EXPECT_EQ(err, line);
      EXPECT_EQ(err.find("secret"), std::string::npos);
    }
  }
}

TEST_F(EndpointTest, BodyThatCannotBeFinishedIsCutShortAndTheConnectionClosed) {
  const Bytes data = test::patterned(700000, 4);
  // Encrypted: chunk 3 fails its tag. The first read (chunk 0) goes out; the
  // piece after it (chunks 1 to 4) fails as a whole.
  auto t = test::make_track(data, 65536);
  const auto session = encrypted_local(t);
  Bytes damaged = t.file;
  damaged[48 + 3 * (65536 + 16) + 7] ^= 0x80;
  write_bytes(m_dir / "track.svxe", damaged);
  const std::string enc_url = add(session);
  // Plain: the file shrinks after the session was opened.
  const std::string plain_url = add(plain(data, "shrinks.bin"));
  write_bytes(m_dir / "shrinks.bin", ByteView(data).first(400000));

  const std::tuple<std::string, std::uint64_t, std::string> cases[] = {
      {enc_url, 65536, "encrypted, damaged chunk"},
      {plain_url, 400000, "plain, shorter file"},
  };
  CurlClient c;
  for (const auto& [url, have, what] : cases) {
    SCOPED_TRACE(what);
    testing::internal::CaptureStderr();
    const CurlAnswer a = c.fetch(url);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // only a failed first read is logged
    EXPECT_EQ(a.status, 200);
    EXPECT_THAT(a.header_lines(), ::testing::Contains("Content-Length: 700000"));
    EXPECT_EQ(a.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(a.code);
    EXPECT_EQ(a.body.size(), have);
    EXPECT_TRUE(a.body == slice(data, 0, have));
    // The endpoint goes on serving, on a new connection.
    const CurlAnswer b = c.fetch(url, {"Range: bytes=0-9"});
    EXPECT_EQ(b.status, 206);
    EXPECT_EQ(b.new_connections, 1);
    EXPECT_EQ(b.body, slice(data, 0, 10));
  }
}

TEST_F(EndpointTest, ClearedSessionWhileStreamingCompletesThenIs404) {
  const Bytes data = test::patterned(3000000, 6);
  const std::string url = add(encrypted_local(test::make_track(data, 65536)));

  std::mutex m;
  std::condition_variable cv;
  bool started = false, cleared = false;
  CurlOptions o;
  o.on_body = [&](std::size_t) {
    std::unique_lock lock(m);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return cleared; });
  };
  CurlAnswer streamed;
  std::thread reader([&] {
    CurlClient c;
    streamed = c.fetch(url, {}, o);
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return started; });
  }
  m_server->sessions->clear();
  EXPECT_EQ(CurlClient().fetch(url).status, 404);
  {
    std::lock_guard lock(m);
    cleared = true;
  }
  cv.notify_all();
  reader.join();
  EXPECT_EQ(streamed.code, CURLE_OK);
  EXPECT_EQ(streamed.status, 200);
  EXPECT_TRUE(streamed.body == slice(data, 0, data.size()));
  EXPECT_EQ(CurlClient().fetch(url, {"Range: bytes=0-1"}).status, 404);
}

TEST_F(EndpointTest, AcceptedSocketsSendWithoutDelay) {
  const std::string url = add(plain(test::patterned(100)));
  CurlClient c;
  const CurlAnswer a = c.fetch(url);  // the connection stays open afterwards
  ASSERT_EQ(a.status, 200);
  // The server runs in this process: find its end of the connection among
  // our own descriptors and read the option back.
  int found = 0;
  DIR* d = ::opendir("/proc/self/fd");
  ASSERT_NE(d, nullptr);
  while (dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    sockaddr_in local{}, peer{};
    socklen_t l1 = sizeof local, l2 = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &l1) != 0 || local.sin_family != AF_INET) continue;
    if (ntohs(local.sin_port) != port() || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &l2) != 0 ||
        ntohs(peer.sin_port) != a.local_port) {
      continue;
    }
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_NE(on, 0);
    ++found;
  }
  ::closedir(d);
  EXPECT_EQ(found, 1);
}

TEST_F(EndpointTest, OnlyLoopbackIsServed) {
  // Another address of this machine, when it has one, reaches nothing.
  const std::string url = add(plain(test::patterned(10)));
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(9);
  ::inet_pton(AF_INET, "192.0.2.1", &probe.sin_addr);  // no packet is sent: it only picks a source address
  sockaddr_in self{};
  socklen_t len = sizeof self;
  const bool routed = ::connect(s, reinterpret_cast<sockaddr*>(&probe), sizeof probe) == 0 &&
                      ::getsockname(s, reinterpret_cast<sockaddr*>(&self), &len) == 0 &&
                      self.sin_addr.s_addr != htonl(INADDR_LOOPBACK) && self.sin_addr.s_addr != 0;
  ::close(s);
  if (!routed) GTEST_SKIP() << "no address besides loopback";
  char addr[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &self.sin_addr, addr, sizeof addr);
  std::string other = url;
  other.replace(other.find("127.0.0.1"), 9, addr);
  EXPECT_EQ(CurlClient().fetch(other).code, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(CurlClient().fetch(url).status, 200);
}

// ---- passing failures close one connection; the endpoint keeps serving ----

namespace {

// Sends a request on a raw socket and waits for the answer's first bytes or
// the end of the connection; what came (empty when it was closed unanswered).
std::string raw_exchange(int fd, const std::string& request) {
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return "(timed out)";
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST_F(EndpointTest, ConnectionThreadThatCannotStart) {
  std::atomic<int> calls{0};
  ServerOptions o;
  o.start_connection_thread = [&](std::function<void()> body) -> Status {
    if (calls.fetch_add(1) == 0) return fail("Resource temporarily unavailable (os error 11)");
    std::thread(std::move(body)).detach();
    return {};
  };
  start(std::move(o));
  const Bytes data = test::patterned(1000);
  const std::string url = add(plain(data));
  const CurlAnswer refused = CurlClient().fetch(url);
  // Closed unanswered: an empty reply or a reset, depending on timing.
  EXPECT_NE(refused.code, CURLE_OK);
  EXPECT_EQ(refused.status, 0);
  const CurlAnswer a = CurlClient().fetch(url);
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(a.body == slice(data, 0, 1000));
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(EndpointTest, AbortedConnectionsAndGarbage) {
  const Bytes data = test::patterned(1000);
  const std::string url = add(plain(data));
  // Reset before a request, in the middle of one, and right after one.
  for (const char* sent : {"", "GET /s/", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"}) {
    int fd = connect_to(port());
    ASSERT_GE(fd, 0);
    (void)!::send(fd, sent, std::strlen(sent), MSG_NOSIGNAL);
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
  }
  // Not HTTP at all: the connection is closed without an answer.
  int fd = connect_to(port());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(raw_exchange(fd, "\x16\x03\x01 hello, not http\r\n\r\n"), "");
  ::close(fd);
  // A client that leaves in the middle of a long body.
  const Bytes big = test::patterned(4000000);
  const std::string big_url = add(plain(big, "big.bin"));
  fd = connect_to(port());
  const std::string head = "GET " + big_url.substr(big_url.find("/s/")) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  (void)!::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  char buf[1000];
  (void)!::recv(fd, buf, sizeof buf, 0);
  ::close(fd);

  const CurlAnswer a = CurlClient().fetch(url);
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(a.body == slice(data, 0, 1000));
}

// Requests sent together in one write (HTTP/1.1 pipelining, RFC 9112
// section 9.3) are answered one after the other, in order, each framed by
// its Content-Length; the last asks to close.
TEST_F(EndpointTest, RequestsSentTogetherAreAnsweredInOrder) {
  const Bytes data = test::patterned(300000, 8);
  const std::string url = add(encrypted_local(test::make_track(data, 65536)));
  const std::string path = url.substr(url.find("/s/"));
  const std::string get = "GET " + path + " HTTP/1.1\r\nHost: x\r\n";
  const std::string sent = get + "Range: bytes=0-99999\r\n\r\n" +
                           "HEAD " + path + " HTTP/1.1\r\nHost: x\r\nRange: bytes=5-9\r\n\r\n" +
                           get + "Range: bytes=70000-70009\r\n\r\n" +
                           get + "Range: bytes=299990-\r\nConnection: close\r\n\r\n";
  int fd = connect_to(port());
  ASSERT_GE(fd, 0);
  const std::string got = raw_exchange(fd, sent);
  ::close(fd);
  struct Want {
    std::string content_range;
    std::size_t body_offset, body_length;
  } wants[] = {{"bytes 0-99999/300000", 0, 100000},
               {"bytes 5-9/300000", 0, 0},
               {"bytes 70000-70009/300000", 70000, 10},
               {"bytes 299990-299999/300000", 299990, 10}};
  std::size_t at = 0;
  for (const auto& w : wants) {
    const std::size_t end = got.find("\r\n\r\n", at);
    ASSERT_NE(end, std::string::npos) << w.content_range;
    const std::string head = got.substr(at, end + 4 - at);
    EXPECT_EQ(head.rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Range: " + w.content_range + "\r\n"), std::string::npos) << head;
    const bool is_head = &w == &wants[1];
    const std::size_t announced = is_head ? 5 : w.body_length;
    EXPECT_NE(head.find("Content-Length: " + std::to_string(announced) + "\r\n"), std::string::npos) << head;
    at = end + 4;
    const std::string body = got.substr(at, w.body_length);
    EXPECT_TRUE(body == slice(data, w.body_offset, w.body_offset + w.body_length)) << w.content_range;
    at += w.body_length;
  }
  EXPECT_EQ(at, got.size());  // nothing after the last answer, and then the close
}

TEST_F(EndpointTest, OutOfDescriptorsClosesThatConnectionOnly) {
#if defined(__SANITIZE_THREAD__)
  // The sanitizer's own background thread opens files now and then and may
  // take the one descriptor the listener frees for the doomed connection.
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  const Bytes data = test::patterned(1000);
  const std::string url = add(plain(data));
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // A small limit keeps the filling quick.
  std::size_t open_now = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++open_now;
  }
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, open_now + 64);
  const std::uint16_t server_port = port();
  const std::string request = "GET " + url.substr(url.find("/s/")) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<int> filler;
  filler.reserve(128);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  // Use up every descriptor but one, which the client's socket takes. Until
  // the limit is back, only plain calls: sanitizers need descriptors of
  // their own to check memory.
  for (;;) {
    const int fd = ::dup(0);
    if (fd < 0) break;
    filler.push_back(fd);
  }
  const bool filled = !filler.empty();
  if (filled) {
    ::close(filler.back());
    filler.pop_back();
  }
  const int client = connect_to(server_port);  // the kernel completes the handshake; the server cannot take it
  const std::string got = client >= 0 ? raw_exchange(client, request) : "(no connection)";
  if (client >= 0) ::close(client);
  for (int fd : filler) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);

  ASSERT_TRUE(filled);
  EXPECT_EQ(got, "");  // closed, not left hanging
  const CurlAnswer a = CurlClient().fetch(url);
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(a.body == slice(data, 0, 1000));
}

// ---- decrypted bytes held across sessions ----

TEST_F(EndpointTest, CachesStayWithinTheBudgetAndServeTheSameBytes) {
  CacheBudget budget;
  budget.session_bytes = 6 * 65536;
  budget.total_bytes = 10 * 65536;
  ServerOptions o;
  o.budget = budget;
  start(std::move(o));

  const Bytes data = test::patterned(20 * 65536 + 100, 8);
  std::vector<std::string> urls;
  for (int i = 0; i < 6; ++i) urls.push_back(add(encrypted_local(test::make_track(data, 65536), "t" + std::to_string(i))));
  CurlClient c;
  // The server checks its budget after the last piece it sent, which may be
  // after the client has the whole body; the next answer on the same
  // connection comes only once that check is done.
  const std::string unknown = "http://127.0.0.1:" + std::to_string(port()) + "/s/unknown";
  auto held = [&] {
    EXPECT_EQ(c.fetch(unknown).new_connections, 0);
    return m_server->sessions->cached_bytes();
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& url : urls) {
      const CurlAnswer a = c.fetch(url);
      ASSERT_EQ(a.status, 200);
      EXPECT_TRUE(a.body == slice(data, 0, data.size()));
      EXPECT_LE(held(), budget.total_bytes);
      const CurlAnswer b = c.fetch(url, {"Range: bytes=65000-200000"});
      EXPECT_TRUE(b.body == slice(data, 65000, 200001));
      EXPECT_LE(held(), budget.total_bytes);
    }
  }
  // A hostile chunk length: 4 MiB chunks, each bigger than the whole budget
  // of one session here; still served whole, still bounded.
  const Bytes big = test::patterned(3 * 4194304 + 5, 2);
  const std::string hostile = add(encrypted_local(test::make_track(big, 4194304), "hostile"));
  const CurlAnswer h = c.fetch(hostile);
  EXPECT_TRUE(h.body == slice(big, 0, big.size()));
  EXPECT_LE(held(), budget.total_bytes);
}

// ---- idle and slow clients ----

namespace {

using namespace std::chrono_literals;

// Limits where only the ones a test sets can act.
ConnectionLimits patient(std::size_t max_connections = 64) {
  ConnectionLimits l;
  l.max_connections = max_connections;
  l.header_timeout = l.idle_timeout = l.send_timeout = 1h;
  return l;
}

// Waits, within a generous limit, until `done` holds; whether it did.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The server's ends of the connections to `port` (the server runs in this
// process): the peer ports of our descriptors whose local port is `port`.
std::vector<int> server_ends(std::uint16_t port) {
  std::vector<int> peers;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return peers;
  while (dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    sockaddr_in local{}, peer{};
    socklen_t l1 = sizeof local, l2 = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &l1) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &l2) != 0) {
      continue;
    }
    peers.push_back(ntohs(peer.sin_port));
  }
  ::closedir(d);
  return peers;
}

// Whether the server has read everything `client` sent: the server's end of
// that connection has nothing left in its receive queue.
bool read_by_server(std::uint16_t port, int client) {
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  if (::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len) != 0) return false;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return false;
  bool read = false;
  while (dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    sockaddr_in local{}, peer{};
    socklen_t l1 = sizeof local, l2 = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &l1) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &l2) != 0 ||
        peer.sin_port != mine.sin_port) {
      continue;
    }
    int unread = -1;
    read = ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
  }
  ::closedir(d);
  return read;
}

int local_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A client socket with a small receive buffer, so that an answer it does
// not read soon fills what the kernels hold.
int connect_small(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int size = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool open_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// Whether the server has closed the connection yet, without waiting; drops
// what came before the end.
bool closed_now(int fd) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    if (n < 0) return false;
  }
}

std::string get(const std::string& url, const std::string& extra = "") {
  return "GET " + url.substr(url.find("/s/")) + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
}

// One answer framed with Content-Length, read to its end; `got` is what of
// it was read already. Head and body; the body short when the connection
// ended first.
std::pair<std::string, std::string> read_answer(int fd, std::string got = {}) {
  char buf[65536];
  auto more = [&] {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t end;
  while ((end = got.find("\r\n\r\n")) == std::string::npos) {
    if (!more()) return {got, ""};
  }
  std::string head = got.substr(0, end + 4);
  const std::size_t at = head.find("Content-Length: ");
  const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
  while (got.size() - head.size() < length && more()) {
  }
  return {head, got.substr(head.size(), length)};
}

struct Fds {
  std::vector<int> fds;
  ~Fds() {
    for (int fd : fds) ::close(fd);
  }
};

}  // namespace

TEST_F(EndpointTest, AtTheCapTheConnectionIdleTheLongestGivesWay) {
  ServerOptions o;
  o.limits = patient(2);
  start(std::move(o));
  const Bytes data = test::patterned(300000, 3);
  const std::string url = add(plain(data));

  Fds held;
  const int silent = connect_to(port()), half = connect_to(port());
  ASSERT_GE(silent, 0);
  ASSERT_GE(half, 0);
  held.fds = {silent, half};
  (void)!::send(half, "GET /s/", 7, MSG_NOSIGNAL);
  // Its bytes are its last progress: on a busy machine the server may read
  // them only later, so the answer below waits until they are read.
  ASSERT_TRUE(eventually([&] { return read_by_server(port(), half); }));

  // Both idle since they came, the silent one longer: it makes room.
  CurlClient c;
  CurlAnswer a = c.fetch(url, {"Range: bytes=1000-200000"});
  ASSERT_EQ(a.code, CURLE_OK);
  EXPECT_EQ(a.status, 206);
  EXPECT_TRUE(a.body == slice(data, 1000, 200001));
  EXPECT_TRUE(eventually([&] { return closed_now(silent); }));
  EXPECT_TRUE(open_now(half));

  // Idle since it came, against idle since its answer: the half request goes.
  const int next = connect_to(port());
  ASSERT_GE(next, 0);
  held.fds.push_back(next);
  const std::string req = get(url, "Range: bytes=0-9\r\n");
  (void)!::send(next, req.data(), req.size(), MSG_NOSIGNAL);
  const auto [head, body] = read_answer(next);
  EXPECT_THAT(head, ::testing::StartsWith("HTTP/1.1 206"));
  EXPECT_EQ(body, slice(data, 0, 10));
  EXPECT_TRUE(eventually([&] { return closed_now(half); }));
  a = c.fetch(url, {"Range: bytes=5-9"});
  EXPECT_EQ(a.body, slice(data, 5, 10));
  EXPECT_EQ(a.new_connections, 0);  // its connection stayed
  EXPECT_TRUE(eventually([&] { return server_ends(port()).size() == 2; }));
}

TEST_F(EndpointTest, ManyIdleClientsCannotKeepARequestOut) {
  ServerOptions o;
  o.limits = patient(4);
  start(std::move(o));
  const Bytes data = test::patterned(300000, 3);
  const std::string url = add(plain(data));
  const std::string unknown = "http://127.0.0.1:" + std::to_string(port()) + "/s/" + draw_token();

  // Twenty clients that hold a connection and want nothing more, in turns:
  // silent, half a request head, kept alive after a 404, kept alive after an
  // answer.
  Fds idle;
  for (int i = 0; i < 20; ++i) {
    const int fd = connect_to(port());
    ASSERT_GE(fd, 0);
    idle.fds.push_back(fd);
    std::string sent;
    if (i % 4 == 1) sent = "GET /s/";
    if (i % 4 == 2) sent = get(unknown);
    if (i % 4 == 3) sent = get(url, "Range: bytes=0-9\r\n");
    (void)!::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
    if (i % 4 >= 2) {
      const auto [head, body] = read_answer(fd);
      ASSERT_THAT(head, ::testing::StartsWith(i % 4 == 2 ? "HTTP/1.1 404" : "HTTP/1.1 206"));
    }
  }

  CurlClient c;
  const CurlAnswer a = c.fetch(url, {"Range: bytes=1000-200000"});
  ASSERT_EQ(a.code, CURLE_OK);
  EXPECT_EQ(a.status, 206);
  EXPECT_TRUE(a.body == slice(data, 1000, 200001));
  // Four served: three of the idle ones and the new one.
  EXPECT_TRUE(eventually([&] { return std::count_if(idle.fds.begin(), idle.fds.end(), closed_now) == 17; }));
  EXPECT_TRUE(eventually([&] { return server_ends(port()).size() == 4; }));
  EXPECT_EQ(c.fetch(url, {"Range: bytes=0-0"}).new_connections, 0);
}

TEST_F(EndpointTest, AtTheCapTheConnectionWithoutProgressTheLongestGivesWay) {
  ServerOptions o;
  o.limits = patient(2);
  start(std::move(o));
  // Bigger than what the kernels hold for a client that does not read.
  const Bytes big = test::patterned(16 << 20, 5);
  const std::string url = add(plain(big, "big.bin"));

  // Two clients ask for the whole track and then read nothing.
  Fds busy;
  for (int i = 0; i < 2; ++i) {
    const int fd = connect_small(port());
    ASSERT_GE(fd, 0);
    busy.fds.push_back(fd);
    const std::string req = get(url);
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char first;
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1);  // answering
    ASSERT_EQ(::recv(fd, &first, 1, 0), 1);
  }

  // The player's request is served at once.
  const CurlAnswer a = CurlClient().fetch(url, {"Range: bytes=0-9"});
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, slice(big, 0, 10));

  // One of the stalled answers made room and was cut short; the other goes
  // on, whole.
  int whole = 0, cut = 0;
  for (int fd : busy.fds) {
    const auto [head, body] = read_answer(fd, "H");
    EXPECT_THAT(head, ::testing::StartsWith("HTTP/1.1 200"));
    if (body.size() == big.size()) {
      EXPECT_TRUE(body == slice(big, 0, big.size()));
      ++whole;
    } else {
      EXPECT_LT(body.size(), big.size());
      ++cut;
    }
  }
  EXPECT_EQ(whole, 1);
  EXPECT_EQ(cut, 1);
}

TEST_F(EndpointTest, ClientsThatKeepItWaitingAreNoLongerWaitedFor) {
  ServerOptions o;
  o.limits = patient();
  o.limits.header_timeout = 300ms;
  o.limits.idle_timeout = 300ms;
  start(std::move(o));
  const Bytes data = test::patterned(1000, 2);
  const std::string url = add(plain(data));

  struct Case {
    const char* what;
    std::string sent;     // at once
    std::string trickle;  // then a byte at a time, repeated, for as long as the connection lasts
    bool answered;        // before the wait
  };
  const Case cases[] = {
      {"silent", "", "", false},
      {"head trickled", "GET /s/", "x", false},
      {"header line without end", "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: ", "a", false},
      {"body trickled", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n", "b", false},
      {"idle after an answer", get(url, "Range: bytes=0-9\r\n"), "", true},
      {"idle after an answer, then a trickled head", get(url, "Range: bytes=0-9\r\n") + "GET /s/", "y", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int fd = connect_to(port());
    ASSERT_GE(fd, 0);
    (void)!::send(fd, k.sent.data(), k.sent.size(), MSG_NOSIGNAL);
    std::string got;
    bool closed = false;  // the end of the stream, or a reset
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!closed && std::chrono::steady_clock::now() < until) {
      if (!k.trickle.empty() && ::send(fd, k.trickle.data(), 1, MSG_NOSIGNAL) < 0) {
        closed = true;
        break;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) == 1) {
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
          closed = true;
        } else {
          got.append(buf, static_cast<std::size_t>(n));
        }
      }
    }
    ::close(fd);
    EXPECT_TRUE(closed) << "still open after a minute";
    if (k.answered) {
      EXPECT_THAT(got, ::testing::StartsWith("HTTP/1.1 206"));
      EXPECT_THAT(got, ::testing::EndsWith(slice(data, 0, 10)));
    } else {
      EXPECT_EQ(got, "");
    }
  }
  // A client that asks in time is served.
  EXPECT_EQ(CurlClient().fetch(url).status, 200);
}

// The send timeout is for a client that takes nothing: one that reads in
// bursts, with pauses well under the timeout and longer than it in all
// (within an answer and within one piece of it), is served to the end.
TEST_F(EndpointTest, ClientThatReadsSlowlyIsServedWhole) {
  ServerOptions o;
  o.limits = patient();
  o.limits.send_timeout = 1s;
  start(std::move(o));
  const Bytes data = test::patterned(2 << 20, 9);
  const std::string url = add(plain(data, "slow.bin"));

  const int fd = connect_small(port());
  ASSERT_GE(fd, 0);
  const std::string req = get(url);
  (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[65536];
  const auto started = std::chrono::steady_clock::now();
  auto whole = [&] {
    const std::size_t end = got.find("\r\n\r\n");
    return end != std::string::npos && got.size() >= end + 4 + data.size();
  };
  for (bool open = true; open && !whole();) {
    // About 64 KiB, then a pause: a 256 KiB piece takes four of them.
    for (std::size_t burst = 0; burst < sizeof buf && open && !whole();) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 60000) != 1) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf - burst, 0);
      open = n > 0;
      if (!open) break;
      got.append(buf, static_cast<std::size_t>(n));
      burst += static_cast<std::size_t>(n);
    }
    std::this_thread::sleep_for(100ms);
  }
  ::close(fd);
  EXPECT_GT(std::chrono::steady_clock::now() - started, 2s);  // the pauses alone
  const std::size_t end = got.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_TRUE(got.substr(end + 4) == slice(data, 0, data.size()));
}

TEST_F(EndpointTest, ClientThatStopsReadingIsGivenUp) {
  ServerOptions o;
  o.limits = patient();
  o.limits.send_timeout = 300ms;
  start(std::move(o));
  const Bytes big = test::patterned(16 << 20, 7);
  const std::string url = add(plain(big, "big.bin"));

  const int fd = connect_small(port());
  ASSERT_GE(fd, 0);
  const std::string req = get(url);
  (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  const int me = local_port(fd);
  ASSERT_TRUE(eventually([&] {
    const auto ends = server_ends(port());
    return std::find(ends.begin(), ends.end(), me) != ends.end();
  }));
  // Not reading: the server lets go of its end.
  EXPECT_TRUE(eventually([&] {
    const auto ends = server_ends(port());
    return std::find(ends.begin(), ends.end(), me) == ends.end();
  }));
  // What was sent before is there, then the end: a short body.
  const auto [head, body] = read_answer(fd);
  ::close(fd);
  EXPECT_THAT(head, ::testing::HasSubstr("Content-Length: " + std::to_string(big.size())));
  EXPECT_LT(body.size(), big.size());
  EXPECT_TRUE(body == slice(big, 0, body.size()));
  EXPECT_EQ(CurlClient().fetch(url, {"Range: bytes=0-9"}).status, 206);
}
