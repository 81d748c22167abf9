/*
 * Runs the upload path against temporary files and a loopback HTTP server. ProgressReader is
 * driven directly to fix when it reports progress; send_track_file is then driven end to end, with
 * its events gathered by a fixture and the server's record showing what was sent. The last test
 * needs no network: it feeds hand-built HTTP results to storage_upload_outcome and compares the
 * message for each. Message texts are compared in full, so changing the wording of an error means
 * changing these rows too.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "commands/upload/finish.hpp"
#include "commands/upload/storage_request.hpp"
#include "loopback_http.hpp"

using namespace sonvex;
using namespace sonvex::commands::upload;
namespace fs = std::filesystem;

namespace {

// The process id keeps test processes that run at the same time apart. Within one process the same
// name gives the same path, so a test that reuses a name must be done with the earlier file.
fs::path temp_path(const std::string& name) {
  return fs::temp_directory_path() / ("sonvex-upload-" + std::to_string(::getpid()) + "-" + name);
}

// Only the size matters to the tests, so the content is one repeated letter. Truncation drops
// whatever an earlier run left under that path.
void write_file(const fs::path& p, std::size_t size) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  std::string s(size, 'e');
  f.write(s.data(), static_cast<std::streamsize>(s.size()));
}

}  // namespace

// The cadence: an event when more than 262,144 bytes were read since the
// last one, and on every read that finds the end once all was read.
TEST(ProgressReader, EventCadence) {
  struct Case {
    const char* name;
    std::uint64_t total;
    std::size_t buffer;
    int reads_past_end;  // reads that answer 0 before the client stops
    std::vector<std::uint64_t> events;
  };
  // Events can fall only where a read ends. With 64 KiB reads, four make exactly 262,144 bytes,
  // which is not more, so the first event comes after the fifth at 327,680. After 983,040 the last
  // 17,264 bytes are too few for an event, and 1,000,304 is reported by the read that finds the
  // end. In the 262,145 row one read passes the limit and the read at the end reports the same
  // figure again.
  const Case cases[] = {
      {"empty plaintext, 64 bytes", 64, 65536, 1, {64}},
      {"further reads at the end emit again", 64, 65536, 3, {64, 64, 64}},
      {"1,000,304 bytes in 64 KiB reads", 1000304, 65536, 1, {327680, 655360, 983040, 1000304}},
      {"1,000,304 bytes in 300,000-byte reads", 1000304, 300000, 1, {300000, 600000, 900000, 1000304}},
      {"exactly 262,144 is not more", 600000, 262144, 1, {524288, 600000}},
      {"one byte more is", 262145, 262145, 1, {262145, 262145}},
      {"end of file seen before the total was read", 1000, 65536, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = temp_path("cadence");
    // The last case: a file shorter than the total it announces.
    write_file(p, c.events.empty() ? c.total - 1 : c.total);
    std::vector<std::uint64_t> seen;
    // The FILE pointer goes straight into the reader and the test keeps no copy of it. The
    // callback captures seen and c by reference, so both must outlive the reader.
    ProgressReader reader(std::fopen(p.c_str(), "rb"), c.total, [&](std::uint64_t sent, std::uint64_t total) {
      EXPECT_EQ(total, c.total);
      seen.push_back(sent);
    });
    std::vector<std::uint8_t> buf(c.buffer);
    int zero_reads = 0;
    // The loop counts reads that return 0, not bytes, so a row can go on reading after the end and
    // show that each such read emits again. A read error stops the test at once.
    while (zero_reads < c.reads_past_end) {
      auto n = reader.read(buf);
      ASSERT_TRUE(n);
      if (*n == 0) ++zero_reads;
    }
    EXPECT_EQ(seen, c.events);
    fs::remove(p);
  }
}

// Gathers the events that send_track_file emits through the app context. The callback captures
// this and locks m_mutex, so a test must hold the same lock when it looks at m_events. m_ctx is
// declared before m_app because m_app is initialised from it.
class SendTrackFile : public ::testing::Test {
 protected:
  SendTrackFile() : m_ctx(std::make_shared<app::AppContext>()), m_app(m_ctx) {
    m_ctx->events = [this](std::string_view name, const app::json& payload) {
      std::lock_guard lock(m_mutex);
      m_events.emplace_back(std::string(name), payload);
    };
  }

  FinishArgs args(const std::string& url) const {
    return FinishArgs{"tok", "u", "Track-As-Sent", url, "anon", "token"};
  }
  // The size here is the one announced for the upload, independent of the file on disk; a test
  // makes the two differ to provoke a short body.
  static UploadResult result_for(std::uint64_t size) {
    UploadResult r;
    r.storage_path = "user/track.svxe";
    r.encrypted_size = size;
    return r;
  }

  std::shared_ptr<app::AppContext> m_ctx;
  app::AppHandle m_app;
  std::mutex m_mutex;
  std::vector<std::pair<std::string, app::json>> m_events;
};

TEST_F(SendTrackFile, FailuresOfTheEncryptedFile) {
  test::LoopbackHttpServer server([](const test::LoopbackHttpServer::Request&) {
    return test::LoopbackHttpServer::answer(200, "{}");
  });
  // Cannot be opened for sending: nothing is sent.
  auto missing = send_track_file(m_app, temp_path("missing.svxe"), args(server.url()), result_for(64));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // This has to be checked before the cases below, which use the same server and may reach it.
  EXPECT_TRUE(server.requests().empty());

  // Opens, but reading it fails: the request ends without an answer.
  const fs::path dir = temp_path("dir.svxe");
  fs::create_directories(dir);
  // On Linux a directory can be opened for reading, and only the read fails, with EISDIR (21).
  // That separates this case from the missing file: the error now arises while the body is being
  // sent and carries the "Upload failed: " prefix.
  auto unreadable = send_track_file(m_app, dir, args(server.url()), result_for(64));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "Upload failed: Is a directory (os error 21)");
  fs::remove(dir);

  // Shorter than announced: the client refuses to send a short body.
  const fs::path shorter = temp_path("short.svxe");
  write_file(shorter, 100);
  // The file holds 100 bytes and 101 are announced, so the body runs out one byte early.
  auto cut = send_track_file(m_app, shorter, args(server.url()), result_for(101));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Upload failed: the request body ended before its declared length");
  EXPECT_FALSE(fs::exists(shorter));  // deleted after the request, whatever the outcome
}

TEST_F(SendTrackFile, SuccessDeletesTheFile) {
  test::LoopbackHttpServer server([](const test::LoopbackHttpServer::Request&) {
    return test::LoopbackHttpServer::answer(200, "{\"Key\":\"tracks/user/track.svxe\"}");
  });
  const fs::path file = temp_path("ok.svxe");
  write_file(file, 300000);
  // The base URL ends in three extra slashes, yet the target below begins with a single one:
  // trailing slashes must be removed before the path is joined on.
  auto r = send_track_file(m_app, file, args(server.url("///")), result_for(300000));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(file));
  auto q = server.requests().at(0);
  EXPECT_EQ(q.target, "/storage/v1/object/tracks/user/track.svxe");
  EXPECT_EQ(q.body.size(), 300000u);
  std::lock_guard lock(m_mutex);
  ASSERT_FALSE(m_events.empty());
  EXPECT_EQ(m_events.back().first, "upload-progress");
  // Comparing the dumped text fixes the order of the keys as well as their values, and the
  // mixed-case track id shows that it is passed on unchanged.
  EXPECT_EQ(m_events.back().second.dump(), "{\"trackId\":\"Track-As-Sent\",\"sent\":300000,\"total\":300000}");
}

// A large answer, after a large upload, is not kept: the upload succeeds on
// its status, and an error's message shows the start of its text only.
TEST_F(SendTrackFile, LargeAnswers) {
  // Each character takes two bytes, which makes 600,000 bytes in all. The first 300 bytes are
  // therefore 150 whole characters, and the expected message can be cut there without splitting
  // one.
  std::string accents;
  for (int i = 0; i < 300000; ++i) accents += "\xc3\xa9";  // é
  struct Case {
    int status;
    std::string body;
    std::string message;  // empty: succeeds
  };
  const Case cases[] = {
      {200, std::string(8 << 20, 'k'), ""},
      {413, accents, "Upload failed (413). " + accents.substr(0, 300) + "\xe2\x80\xa6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Each case gets its own server, and the handler refers to c, which outlives it within the
    // iteration.
    test::LoopbackHttpServer server([&](const test::LoopbackHttpServer::Request&) {
      return test::LoopbackHttpServer::answer(c.status, c.body);
    });
    const fs::path file = temp_path("large-answer.svxe");
    write_file(file, 70000);
    auto r = send_track_file(m_app, file, args(server.url()), result_for(70000));
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.message);
    }
    EXPECT_FALSE(fs::exists(file));
  }
}

// How a storage answer reads in the upload's message: the body's text, cut
// after at most 300 bytes where a character ends (RFC 3629) and marked.
TEST(StorageUploadOutcome, Messages) {
  using platform::HttpError;
  using platform::HttpResponse;
  const std::string a(300, 'a');
  const std::string mark = "\xe2\x80\xa6";       // …
  const std::string note = "\xf0\x9f\x8e\xb5";   // U+1F3B5, four bytes
  auto error = [](long status, std::string body, bool cut = false) {
    return platform::HttpResult(HttpError{HttpError::Kind::Status, {}, status, std::move(body), cut});
  };
  auto answer = [](long status, std::string body, bool cut = false) {
    return platform::HttpResult(HttpResponse{status, {}, "", std::move(body), cut});
  };
  struct Case {
    const char* name;
    platform::HttpResult answer;
    std::string message;  // empty: success
  };
  // The padding places a character exactly at the limit. 299 letters and a two-byte character make
  // 301 bytes, so the cut moves back to 299; 296 letters and a four-byte one end at 300 and stay
  // whole; 298 and a four-byte one fall back to 298. An invalid byte among those shown leaves the
  // text empty, while one past the cut does no harm. The 302 row arrives as a response, not as an
  // error, so success has to depend on the status.
  const Case cases[] = {
      {"stored; the body is not looked at", answer(201, "{\"Key\":\"tracks/a\"}"), ""},
      {"stored; the body was cut", answer(200, std::string(1024, 'k'), true), ""},
      {"short text", error(409, "{\"error\":\"Duplicate\"}"), "Upload failed (409). {\"error\":\"Duplicate\"}"},
      {"exactly 300 bytes", error(409, a), "Upload failed (409). " + a},
      {"301 bytes", error(409, a + "b"), "Upload failed (409). " + a + mark},
      {"two-byte character across the cut", error(409, a.substr(1) + "\xc3\xa9zz"),
       "Upload failed (409). " + a.substr(1) + mark},
      {"four-byte character ending at the cut", error(409, a.substr(4) + note + "z"),
       "Upload failed (409). " + a.substr(4) + note + mark},
      {"four-byte character across the cut", error(409, a.substr(2) + note),
       "Upload failed (409). " + a.substr(2) + mark},
      {"not UTF-8 in what is shown", error(400, "\xff" + a), "Upload failed (400). "},
      {"not UTF-8 only past the cut", error(400, a + "\xff"), "Upload failed (400). " + a + mark},
      {"cut by the client", error(500, std::string(1024, 'a'), true), "Upload failed (500). " + a + mark},
      {"empty", error(500, ""), "Upload failed (500). "},
      {"a redirect stores nothing", answer(302, "moved"), "Upload failed (302). moved"},
      {"no answer", platform::HttpResult(HttpError{HttpError::Kind::Transport, "the request timed out"}),
       "Upload failed: the request timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status st = storage_upload_outcome(c.answer);
    if (c.message.empty()) {
      EXPECT_TRUE(st) << st.error();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error(), c.message);
    }
  }
}
