// The chunk reader over local and remote encrypted sources, its cache, and
// StreamBody. Track files are built from the byte layout in track_fixture.hpp;
// the expected plaintext is the fixture's input.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "playback/reader.hpp"
#include "playback/stream_body.hpp"
#include "track_fixture.hpp"

using namespace sonvex;
using namespace sonvex::playback;
using test::LoopbackHttpServer;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kL = 4096;  // the smallest chunk length: many chunks, small files

// Models what a ranged read should give: the bytes that exist from offset on, cut at the end of
// the data, and nothing when offset lies at or past it. The tests compare reader results with
// this.
Bytes slice(const Bytes& b, std::uint64_t offset, std::uint64_t length) {
  if (offset >= b.size()) return {};
  // The length is cut to what remains before it is added, so a huge length cannot wrap. For offset
  // 10 and length 2^64 - 1 the end comes out as b.size().
  const auto end = offset + std::min<std::uint64_t>(length, b.size() - offset);
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(offset), b.begin() + static_cast<std::ptrdiff_t>(end));
}

// A successful result gives a fixed phrase instead of throwing, so a test that expects an error
// fails with a readable mismatch.
std::string error_text(const PlaybackResult<Bytes>& r) {
  if (auto* e = std::get_if<PlaybackError>(&r)) return e->text();
  return "(no error)";
}

// Returns a reference into r, or to a static empty value after a failure. A temporary passed in
// lives until the end of the full expression, so use the result inside the same EXPECT and don't
// keep the reference.
const Bytes& bytes_of(const PlaybackResult<Bytes>& r) {
  static const Bytes none;
  if (auto* e = std::get_if<PlaybackError>(&r)) {
    // Records the failure without leaving the test. It also keeps an expectation of empty bytes
    // from passing when the read really failed.
    ADD_FAILURE() << "read failed: " << e->text();
    return none;
  }
  return std::get<Bytes>(r);
}

// Works only on bytes that parse as a track header; for anything else std::get throws and the test
// fails.
e2ee::EncryptedTrackHeader header_of(const Bytes& file) {
  return std::get<e2ee::EncryptedTrackHeader>(e2ee::parse_track_header(file));
}

// The header, key and ids come from the intact fixture, never from the source. That lets a test
// pair them with a missing, damaged or foreign file and see how the reader meets the mismatch.
SessionPtr encrypted_session(const test::TrackFixture& t, TrackSource source) {
  EncryptedSource enc{t.key, t.track_id, t.file_id, header_of(t.file)};
  return std::make_shared<PlaybackSession>(std::move(enc), "audio/flac", std::move(source), t.plaintext.size());
}

// A Range header "bytes=a-b" as the pair (a, b).
std::pair<std::uint64_t, std::uint64_t> range_of(const LoopbackHttpServer::Request& r) {
  // Needs a closed range: for "bytes=0-47" the '=' is at 5 and the '-' at 7, giving 0 and 47. A
  // missing header or an open end leaves stoull an empty string, and it throws.
  const std::string v = r.header("range").value_or("");
  const auto eq = v.find('='), dash = v.find('-');
  return {std::stoull(v.substr(eq + 1, dash - eq - 1)), std::stoull(v.substr(dash + 1))};
}

// Gives each test its own directory, named after the process and the test, so test processes
// running side by side don't touch each other's files.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("sonvex-reader-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, so that a path meant to
    // be missing really is.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Replaces a file of the same name in place. The stream closes, and so flushes, on return, so
  // the path can be read at once.
  fs::path write(const std::string& name, ByteView b) {
    const auto p = m_dir / name;
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return p;
  }

  fs::path m_dir;
};

// 5 full chunks and a last one of 100 bytes.
const std::uint64_t kSixChunks = 5 * kL + 100;

TEST_F(ReaderTest, LocalReadsAtAnyOffsetAndLength) {
  // kSixChunks is 5 * 4096 + 100 = 20580 bytes, so the short last chunk and the clamping at its
  // end are both covered.
  const auto t = test::make_track(test::patterned(kSixChunks), kL);
  const auto path = write("t.svxe", t.file);
  const std::uint64_t s = t.plaintext.size();
  // The cases cover single bytes, whole chunks, reads across boundaries, offsets at and past the
  // end, a zero length, and a length that would overflow when added to its offset.
  struct Case {
    std::uint64_t offset, length;
  } cases[] = {
      {0, 1},         {0, s},          {0, s + 1000},  {kL - 1, 2},  // across a boundary
      {100, 50},      {2 * kL, kL},    {5 * kL, 100},  {s - 1, 10},  // clamped at the end
      {s, 5},         {s + 100, 1},    {7, 0},         {10, ~std::uint64_t{0}},
      {3 * kL + 17, 2 * kL + 5},
  };
  for (const auto& c : cases) {
    auto session = encrypted_session(t, TrackSource::local(path));
    // The session is new for each case, so the read starts with an empty cache and has to go to
    // the file.
    EXPECT_EQ(bytes_of(read_plain_range(*session, c.offset, c.length)), slice(t.plaintext, c.offset, c.length))
        << c.offset << "+" << c.length;
  }
  // Local misses fetch only the chunks a read needs: a read across a boundary caches exactly those two.
  auto session = encrypted_session(t, TrackSource::local(path));
  (void)read_plain_range(*session, kL - 1, 2);
  EXPECT_EQ(session->cache().insertion_order(), (std::vector<std::uint64_t>{0, 1}));
  (void)read_plain_range(*session, s - 1, 1);
  // The last byte is at 20579, and 20579 / 4096 = 5, so only chunk 5 is added; chunks 2 to 4 are
  // not touched on the way.
  EXPECT_EQ(session->cache().insertion_order(), (std::vector<std::uint64_t>{0, 1, 5}));
  // The cache counts plaintext lengths without the tags: 2 * 4096 + 100 = 8292.
  EXPECT_EQ(session->cache().bytes_held(), 2 * kL + 100);
  // Cached chunks in the middle of a read are taken from the cache, the
  // missing ones around them read from the file.
  (void)read_plain_range(*session, 3 * kL, 1);
  // Bytes 10 to the end span all six chunks. 0, 1, 3 and 5 are held already, so 2 and 4 are
  // separate gaps that must be put in the right places of the result.
  EXPECT_EQ(bytes_of(read_plain_range(*session, 10, s)), slice(t.plaintext, 10, s));
  // The hits keep their places, and the two fetched chunks go to the back in the order the read
  // reached them.
  EXPECT_EQ(session->cache().insertion_order(), (std::vector<std::uint64_t>{0, 1, 5, 3, 2, 4}));
}

TEST_F(ReaderTest, EmptyTrackFetchesNothing) {
  const auto t = test::make_track({}, kL);
  // 48 bytes of header and one 16-byte tag with no ciphertext before it.
  ASSERT_EQ(t.file.size(), 64u);
  // The source does not exist: any fetch would fail.
  auto session = encrypted_session(t, TrackSource::local(m_dir / "missing"));
  // Offset 0 is already the end of an empty track, so all three reads start at or past the end and
  // succeed with no bytes.
  for (std::uint64_t offset : {0, 1, 100}) EXPECT_EQ(bytes_of(read_plain_range(*session, offset, 10)), Bytes{});
  EXPECT_EQ(session->cache().size(), 0u);
}

TEST_F(ReaderTest, LocalFailures) {
  const auto t = test::make_track(test::patterned(kSixChunks), kL);
  Bytes damaged = t.file;
  // The last chunk is 100 bytes of ciphertext and a 16-byte tag, so 50 bytes before the end is
  // byte 66 of its ciphertext.
  damaged[t.file.size() - 50] ^= 1;  // inside the last chunk's ciphertext
  // Takes one byte off the last tag. The chunk is then too short to check at all, which is
  // reported as incomplete and not as an integrity failure.
  Bytes cut(t.file.begin(), t.file.end() - 1);
  // Same plaintext and chunk length, so the chunks lie at the same offsets with the same sizes.
  // Only the tag check can tell that the file belongs to another track.
  const auto t_other = test::make_track(test::patterned(kSixChunks), kL, "11111111-2222-4333-8444-555555555555");
  // Linux lets a directory be opened read-only and fails the read itself with EISDIR, number 21,
  // so this case gets past the open.
  fs::create_directories(m_dir / "dir");
  struct Case {
    const char* name;
    fs::path path;
    std::uint64_t offset;
    std::string message;
  } cases[] = {
      {"missing", m_dir / "missing", 0, "No such file or directory (os error 2)"},
      {"a directory", m_dir / "dir", 0, "Is a directory (os error 21)"},
      {"tag fails", write("damaged", damaged), 5 * kL, "This encrypted file failed its integrity check."},
      {"last chunk cut short", write("cut", cut), 5 * kL, "This encrypted file is incomplete."},
      {"file of another track", write("other", t_other.file), 0, "This encrypted file failed its integrity check."},
  };
  for (const auto& c : cases) {
    auto session = encrypted_session(t, TrackSource::local(c.path));
    // The damaged and cut files are read at 5 * kL because a local read fetches only the chunks it
    // needs; at offset 0 the fault in chunk 5 would not be met.
    EXPECT_EQ(error_text(read_plain_range(*session, c.offset, 10)), c.message) << c.name;
    EXPECT_EQ(session->cache().size(), 0u) << c.name;
  }
  // The chunks before a damaged one read normally.
  auto session = encrypted_session(t, TrackSource::local(m_dir / "damaged"));
  // Ends exactly at the boundary before chunk 5. Going one chunk too far would meet the bad tag
  // and fail the read.
  EXPECT_EQ(bytes_of(read_plain_range(*session, 0, 5 * kL)), slice(t.plaintext, 0, 5 * kL));
  // A read across a damaged chunk fails with it; those before it stay cached.
  Bytes middle = t.file;
  // A full chunk takes 4096 + 16 = 4112 bytes in the file, so chunk 2 starts at 48 + 2 * 4112 =
  // 8272 and the flipped byte is 8277.
  middle[48 + 2 * (kL + 16) + 5] ^= 1;  // inside chunk 2's ciphertext
  auto across = encrypted_session(t, TrackSource::local(write("middle", middle)));
  EXPECT_EQ(error_text(read_plain_range(*across, 100, 4 * kL)), "This encrypted file failed its integrity check.");
  // The read covers chunks 0 to 4 and stops at the first bad one: 0 and 1 were stored before it,
  // and 3 and 4 are not.
  EXPECT_EQ(across->cache().insertion_order(), (std::vector<std::uint64_t>{0, 1}));
}

// A local track is opened once: after the first read, what its path names
// no longer matters, for plain and encrypted sessions alike.
TEST_F(ReaderTest, LocalSessionKeepsReadingTheFileItOpened) {
  const auto t = test::make_track(test::patterned(kSixChunks), kL);
  // The same length from another seed, so reading the wrong file shows up as wrong bytes and not
  // as a size error.
  const auto other = test::make_track(test::patterned(kSixChunks, 99), kL);
  const auto enc_path = write("t.svxe", t.file);
  const auto plain_path = write("t.bin", t.plaintext);
  auto enc = encrypted_session(t, TrackSource::local(enc_path));
  // With nullopt in place of the encryption data the session serves the file's bytes as they are.
  auto plain = std::make_shared<PlaybackSession>(std::nullopt, "audio/flac", TrackSource::local(plain_path),
                                                 t.plaintext.size());
  // These first reads open both files. They have to come before the renames, or the sessions would
  // open the replacements.
  EXPECT_EQ(bytes_of(read_plain_range(*enc, 0, 10)), slice(t.plaintext, 0, 10));
  EXPECT_EQ(bytes_of(read_plain_range(*plain, 0, 10)), slice(t.plaintext, 0, 10));
  // Another file renamed over each path, then the paths removed.
  fs::rename(write("o.svxe", other.file), enc_path);
  fs::rename(write("o.bin", other.plaintext), plain_path);
  // Chunks 3 and 4 were not part of the first read, so they cannot come from the cache and must
  // come through the file opened then.
  EXPECT_EQ(bytes_of(read_plain_range(*enc, 3 * kL + 5, kL)), slice(t.plaintext, 3 * kL + 5, kL));
  EXPECT_EQ(bytes_of(read_plain_range(*plain, 3 * kL + 5, kL)), slice(t.plaintext, 3 * kL + 5, kL));
  fs::remove(enc_path);
  fs::remove(plain_path);
  // Chunk 5 has not been read yet either. On POSIX a removed file stays readable through an open
  // descriptor, and of the 200 bytes asked for 100 exist.
  EXPECT_EQ(bytes_of(read_plain_range(*enc, 5 * kL, 200)), slice(t.plaintext, 5 * kL, 200));
  EXPECT_EQ(bytes_of(read_plain_range(*plain, 5 * kL, 200)), slice(t.plaintext, 5 * kL, 200));
  // A session whose file could not be opened tries again on its next read.
  auto late = encrypted_session(t, TrackSource::local(m_dir / "late.svxe"));
  // The failed open must not be remembered: once the file is written, the same session has to
  // succeed.
  EXPECT_EQ(error_text(read_plain_range(*late, 0, 10)), "No such file or directory (os error 2)");
  write("late.svxe", t.file);
  EXPECT_EQ(bytes_of(read_plain_range(*late, 0, 10)), slice(t.plaintext, 0, 10));
}

// Chunk buffers come back when their chunks go and serve later chunks of
// other lengths, other tracks and failed reads: what a read gives never
// holds bytes of a buffer's earlier use.
TEST_F(ReaderTest, ReusedChunkBuffersNeverShowEarlierBytes) {
  // Long and short chunks alternate and many tracks end in a partial chunk, so a reused buffer
  // often holds more old bytes than its new chunk fills. The seeds differ, so leftover bytes would
  // not match the expected ones.
  struct Case {
    std::uint32_t chunk_length;
    std::uint64_t size;
    std::uint32_t seed;
  } cases[] = {{65536, 3 * 65536 + 10, 1}, {kL, kSixChunks, 2}, {65536, 65536 - 1, 3},
               {kL, 100, 4},               {8192, 8192 * 2 + 1, 5}, {65536, 2 * 65536, 6}};
  // The second round starts with the buffers that the first one gave back.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      const auto t = test::make_track(test::patterned(c.size, c.seed), c.chunk_length);
      Bytes damaged = t.file;
      // Chunk 0 starts right after the 48-byte header, so this is the eighth byte of its
      // ciphertext.
      damaged[48 + 7] ^= 1;  // chunk 0 fails its tag
      const auto path = write("t" + std::to_string(c.seed) + ".svxe", t.file);
      auto session = encrypted_session(t, TrackSource::local(path));
      auto bad = encrypted_session(t, TrackSource::local(write("bad.svxe", damaged)));
      // The failing read goes first, so that a buffer it used can be handed to the good read that
      // follows.
      EXPECT_EQ(error_text(read_plain_range(*bad, 0, 10)), "This encrypted file failed its integrity check.");
      EXPECT_EQ(bytes_of(read_plain_range(*session, 0, c.size)), t.plaintext) << c.chunk_length << "/" << c.size;
      // Starts on the last byte, so four of the five bytes asked for don't exist and exactly one
      // must come back, with nothing from the rest of the buffer.
      EXPECT_EQ(bytes_of(read_plain_range(*session, c.size - 1, 5)), slice(t.plaintext, c.size - 1, 5));
      session->cache().clear();  // the buffers go back for the next case
    }
  }
  // The pool is shared by the whole process, so its exact count depends on earlier tests. Only
  // that buffers came back, and that no more than kKept are held, can be checked here.
  EXPECT_GT(ChunkBuffers::shared().kept(), 0u);
  EXPECT_LE(ChunkBuffers::shared().kept(), ChunkBuffers::kKept);
}

TEST_F(ReaderTest, PlainSessionPassesTheRangeThrough) {
  const Bytes data = test::patterned(10000);
  const auto path = write("plain.mp3", data);
  PlaybackSession session(std::nullopt, "audio/mpeg", TrackSource::local(path), data.size());
  // Clamped like an encrypted read: 9990 + 100 runs past 10000, so 10 bytes come back.
  EXPECT_EQ(bytes_of(read_plain_range(session, 9990, 100)), slice(data, 9990, 100));
  EXPECT_EQ(bytes_of(read_plain_range(session, 20000, 100)), Bytes{});
  EXPECT_EQ(bytes_of(read_plain_range(session, 0, 10000)), data);
}

TEST_F(ReaderTest, ALocalSessionReadsOnlyTheFileItFirstOpened) {
  const Bytes data = test::patterned(10000);
  const auto path = write("plain.mp3", data);
  // As long as the first file, so the size alone cannot show that the file was swapped.
  const auto other = write("other.mp3", test::patterned(10000, 9));
  PlaybackSession session(std::nullopt, "audio/mpeg", TrackSource::local(path), data.size());
  EXPECT_EQ(bytes_of(read_plain_range(session, 0, 10)), slice(data, 0, 10));
  // Idle: the descriptor goes, and the next read opens the path again.
  session.release_idle();
  // The rename puts a different file at the same path. After release_idle the session has to open
  // that path again, and it must refuse what it finds there.
  fs::rename(other, path);
  EXPECT_EQ(error_text(read_plain_range(session, 0, 10)), "This track's file has moved or changed.");
  fs::remove(path);
  // The link leads to the same bytes as the original, so the refusal is about the link and not the
  // content. The path has to be removed first, since a link cannot be created over an existing
  // file.
  fs::create_symlink(write("elsewhere.mp3", data), path);
  // Number 40 is ELOOP, which Linux gives when a path opened with O_NOFOLLOW ends in a symbolic
  // link.
  EXPECT_EQ(error_text(read_plain_range(session, 0, 10)), "Too many levels of symbolic links (os error 40)");
}

class RemoteReaderTest : public ReaderTest {
 protected:
  // 100 chunks.
  const test::TrackFixture m_track = test::make_track(test::patterned(99 * kL + 1234), kL);
  // The file as text for HTTP bodies. It is built from m_track, so it must stay declared after it.
  // The handlers capture it by reference, and the servers are locals of the tests, so they are
  // gone before it is.
  const std::string m_file = test::as_text(m_track.file);
};

TEST_F(RemoteReaderTest, MissesFetchBatchesOfSixteenChunks) {
  LoopbackHttpServer srv([&](const auto& r) { return test::range_answer(m_file, r); });
  // The query has to reach the server unchanged, as the target checked below shows.
  auto session = encrypted_session(m_track, TrackSource::remote(srv.url("/t.svxe?token=abc")));
  const auto h = header_of(m_track.file);
  ASSERT_EQ(h.chunk_count(), 100u);

  // A miss at chunk 0 fetches chunks 0 to 15 in one request.
  EXPECT_EQ(bytes_of(read_plain_range(*session, 10, 100)), slice(m_track.plaintext, 10, 100));
  ASSERT_EQ(srv.requests().size(), 1u);
  EXPECT_EQ(srv.requests()[0].target, "/t.svxe?token=abc");
  // The header is not fetched again: the range starts at 48. Range ends are inclusive, so it ends
  // one byte before chunk 16, at 48 + 16 * 4112 - 1 = 65839.
  EXPECT_EQ(range_of(srv.requests()[0]), std::make_pair(std::uint64_t{48}, h.chunk_offset(16) - 1));
  EXPECT_EQ(session->cache().size(), 16u);

  // Reads within those chunks, and across their boundaries, are hits.
  EXPECT_EQ(bytes_of(read_plain_range(*session, 3 * kL - 5, 12 * kL)), slice(m_track.plaintext, 3 * kL - 5, 12 * kL));
  // The read ends at 15 * kL - 5, inside chunk 14, so nothing beyond the first batch is needed.
  EXPECT_EQ(srv.requests().size(), 1u);

  // A read running past chunk 15 fetches the next batch where the cache ends.
  EXPECT_EQ(bytes_of(read_plain_range(*session, 15 * kL, 2 * kL)), slice(m_track.plaintext, 15 * kL, 2 * kL));
  ASSERT_EQ(srv.requests().size(), 2u);
  // Chunk 15 is a hit, so the batch starts at 16 and not at the chunk where the read began. The
  // two batches don't overlap.
  EXPECT_EQ(range_of(srv.requests()[1]), std::make_pair(h.chunk_offset(16), h.chunk_offset(32) - 1));

  // A miss at chunk n − 3 fetches the last three, up to the end of the file.
  EXPECT_EQ(bytes_of(read_plain_range(*session, 97 * kL + 1, 1e6)), slice(m_track.plaintext, 97 * kL + 1, 1e6));
  ASSERT_EQ(srv.requests().size(), 3u);
  // Only three chunks are left, so the batch is cut to them. The last byte of the file is 48 +
  // 406738 + 100 * 16 - 1 = 408385.
  EXPECT_EQ(range_of(srv.requests()[2]), std::make_pair(h.chunk_offset(97), h.file_size() - 1));
  EXPECT_EQ(h.file_size(), m_track.file.size());

  std::vector<std::uint64_t> order;
  for (std::uint64_t i = 0; i < 32; ++i) order.push_back(i);
  for (std::uint64_t i = 97; i < 100; ++i) order.push_back(i);
  EXPECT_EQ(session->cache().insertion_order(), order);
}

TEST_F(RemoteReaderTest, BatchesOfLongChunksStayWithinOneMebibyte) {
  // Chunks per batch for a chunk length: 16 up to 64 KiB, then 1 MiB / L.
  const std::pair<std::uint32_t, std::uint64_t> sizes[] = {
      {4096, 16}, {65536, 16}, {65537, 15}, {131072, 8}, {400000, 2}, {1048576, 1}, {4194304, 1}};
  // The division rounds down, so 1048576 / 65537 gives 15 and 1048576 / 400000 gives 2. For
  // 4194304 it gives 0, which has to be raised to 1 or a miss would fetch nothing.
  for (const auto& [l, want] : sizes) EXPECT_EQ(remote_batch_chunks(l), want) << l;

  // A track of 4 MiB chunks: a miss fetches exactly the one chunk.
  const auto t = test::make_track(test::patterned(3 * 4194304 + 10), 4194304);
  const std::string file = test::as_text(t.file);
  LoopbackHttpServer srv([&](const auto& r) { return test::range_answer(file, r); });
  auto session = encrypted_session(t, TrackSource::remote(srv.url("/t")));
  const auto h = header_of(t.file);
  EXPECT_EQ(bytes_of(read_plain_range(*session, 5, 10)), slice(t.plaintext, 5, 10));
  ASSERT_EQ(srv.requests().size(), 1u);
  // One chunk with its tag: bytes 48 to 48 + 4194304 + 16 - 1 = 4194367. A single chunk may exceed
  // the 1 MiB limit because it cannot be checked in parts.
  EXPECT_EQ(range_of(srv.requests()[0]), std::make_pair(std::uint64_t{48}, h.chunk_offset(1) - 1));
  EXPECT_EQ(session->cache().size(), 1u);
}

TEST_F(RemoteReaderTest, EvictionFollowsFirstInsertion) {
  LoopbackHttpServer srv([&](const auto& r) { return test::range_answer(m_file, r); });
  auto session = encrypted_session(m_track, TrackSource::remote(srv.url("/t")));
  // Chunks 0..95 fill the cache (6 batches); chunk 0 is read again last.
  EXPECT_EQ(bytes_of(read_plain_range(*session, 0, 96 * kL)), slice(m_track.plaintext, 0, 96 * kL));
  EXPECT_EQ(bytes_of(read_plain_range(*session, 0, 1)), slice(m_track.plaintext, 0, 1));
  // 96 / 16 = 6 requests; the second read of chunk 0 is a hit and adds none.
  EXPECT_EQ(srv.requests().size(), 6u);
  EXPECT_EQ(session->cache().size(), 96u);
  // Chunk 96 comes in a batch of four (96..99): the four earliest go, chunk 0 first.
  EXPECT_EQ(bytes_of(read_plain_range(*session, 96 * kL, 1)), slice(m_track.plaintext, 96 * kL, 1));
  EXPECT_EQ(session->cache().size(), 96u);
  // Chunks 0 to 3 made room for 96 to 99. Reading chunk 0 just before did not save it, since a hit
  // does not renew a chunk's place.
  EXPECT_EQ(session->cache().insertion_order().front(), 4u);
  EXPECT_EQ(bytes_of(read_plain_range(*session, 0, 1)), slice(m_track.plaintext, 0, 1));
  // Six batches to fill the cache, one for chunk 96, and one more because chunk 0 has to be
  // fetched again.
  ASSERT_EQ(srv.requests().size(), 8u);
  EXPECT_EQ(range_of(srv.requests()[7]).first, 48u);
}

TEST_F(RemoteReaderTest, AnswersThatAreNotTheRange) {
  // Captured by reference in the short-body handler, which works out its cut from the chunk
  // offsets.
  const auto h = header_of(m_track.file);
  const std::string dl = "Couldn't download the track: ";
  const std::string not_range = dl + "the server didn't send the requested part of the file";
  struct Case {
    const char* name;
    LoopbackHttpServer::Handler handler;
    std::uint64_t read_at;
    std::string message;     // empty: the read succeeds
    std::size_t cached = 0;  // chunks cached afterwards
  } cases[] = {
      // A server that ignores Range sends the file from byte 0, where no chunk starts.
      {"ignores Range, chunk 0", [&](const auto&) { return LoopbackHttpServer::answer(200, m_file); }, 0,
       not_range},
      {"ignores Range, chunk 20", [&](const auto&) { return LoopbackHttpServer::answer(200, m_file); }, 20 * kL,
       not_range},
      {"206 from another offset",
       [&](const auto& r) {
         // Shifts the range one byte back and says so in Content-Range. The body has the length
         // asked for, so only the stated offset gives the mismatch away.
         auto [a, b] = range_of(r);
         return LoopbackHttpServer::answer(206, std::string_view(m_file).substr(a - 1, b - a + 1),
                                           "Content-Range: bytes " + std::to_string(a - 1) + "-" +
                                               std::to_string(b - 1) + "/*\r\n");
       },
       20 * kL, not_range},
      {"206 without Content-Range",
       [&](const auto& r) {
         // The bytes are the right ones here, but without Content-Range the client has no
         // statement of which part it got, so the answer is refused.
         auto [a, b] = range_of(r);
         return LoopbackHttpServer::answer(206, std::string_view(m_file).substr(a, b - a + 1));
       },
       20 * kL, not_range},
      // An honest answer that stops inside chunk 18: chunks 16 and 17 are kept.
      {"short body",
       [&](const auto& r) {
         auto [a, b] = range_of(r);
         // The body ends 100 bytes into chunk 18, which needs 4112. Content-Range states the
         // shortened end truthfully, so the range itself is accepted and the shortage shows only
         // when the chunk is cut out.
         const std::uint64_t end = h.chunk_offset(18) + 100;
         return LoopbackHttpServer::answer(206, std::string_view(m_file).substr(a, end - a),
                                           "Content-Range: bytes " + std::to_string(a) + "-" + std::to_string(end - 1) +
                                               "/" + std::to_string(m_file.size()) + "\r\n");
       },
       16 * kL, "This encrypted file is incomplete.", 2},
      {"forbidden", [&](const auto&) { return LoopbackHttpServer::answer(403, "signature expired"); }, 0,
       dl + "status code 403"},
      {"not found", [&](const auto&) { return LoopbackHttpServer::answer(404, ""); }, 20 * kL, dl + "status code 404"},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer srv(c.handler);
    // A fresh session for each case, so the cached count belongs to this one answer. The messages
    // are compared whole, so the token in the URL must not turn up in them.
    auto session = encrypted_session(m_track, TrackSource::remote(srv.url("/t.svxe?token=secret-signature")));
    auto r = read_plain_range(*session, c.read_at, 10);
    if (c.message.empty()) {
      EXPECT_EQ(bytes_of(r), slice(m_track.plaintext, c.read_at, 10)) << c.name;
    } else {
      EXPECT_EQ(error_text(r), c.message) << c.name;
    }
    // Checked after failures too: refused answers leave nothing behind, while the short body
    // leaves its two complete chunks, although the read itself failed.
    EXPECT_EQ(session->cache().size(), c.cached) << c.name;
  }
  // From offset 0 (the header) a whole-file answer is the right bytes.
  LoopbackHttpServer whole([&](const auto&) { return LoopbackHttpServer::answer(200, m_file); });
  // The server sends the whole file but only the 48 bytes asked for are handed on, so the caller
  // need not cut the result.
  auto header = fetch_source_range(TrackSource::remote(whole.url("/t")), 0, 48);
  EXPECT_EQ(bytes_of(header), slice(m_track.file, 0, 48));
  EXPECT_EQ(range_of(whole.requests().at(0)), std::make_pair(std::uint64_t{0}, std::uint64_t{47}));
}

TEST_F(RemoteReaderTest, TheHeaderReadTakesOnlyTheFileItself) {
  // From offset 0 the file is a 200 or a 206 from its start; the body of any
  // other answer is no part of it and must not be read as its header.
  const std::string other = "Couldn't download the track: the server sent something other than the track (HTTP status ";
  const std::string not_range = "Couldn't download the track: the server didn't send the requested part of the file";
  const std::string head = m_file.substr(0, 48);
  struct Case {
    const char* name;
    LoopbackHttpServer::Handler handler;
    std::string message;  // empty: the header's bytes come
    // Requests the server should see, one unless redirects are followed. In the loop the first
    // request and five followed redirects make six, and the sixth 302 is then reported as the
    // final status.
    std::size_t requests = 1;
  } cases[] = {
      {"200", [&](const auto&) { return LoopbackHttpServer::answer(200, m_file); }, ""},
      {"206 from 0", [&](const auto& r) { return test::range_answer(m_file, r); }, ""},
      {"204", [](const auto&) { return LoopbackHttpServer::answer(204); }, other + "204)"},
      {"304", [](const auto&) { return LoopbackHttpServer::answer(304, "", "ETag: \"x\"\r\n"); }, other + "304)"},
      {"203 with the file", [&](const auto&) { return LoopbackHttpServer::answer(203, m_file); }, other + "203)"},
      {"300 with a body", [&](const auto&) { return LoopbackHttpServer::answer(300, m_file); }, other + "300)"},
      {"the sixth redirect of a loop",
       [&](const auto&) { return LoopbackHttpServer::answer(302, m_file, "Location: /t\r\n"); }, other + "302)",
       6},
      {"101 and bytes after it",
       [&](const auto&) {
         // Written out by hand, since the file's bytes follow the 101 head directly. Were they
         // taken for a body, the header would look right.
         return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\n" + m_file;
       },
       other + "101)"},
      {"206 from 1",
       [&](const auto&) {
         // A true 206 of the right length, bytes 1 to 48. It gets the message for a wrong range
         // and not the one for a wrong status.
         return LoopbackHttpServer::answer(206, m_file.substr(1, 48), "Content-Range: bytes 1-48/*\r\n");
       },
       not_range},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer srv(c.handler);
    auto r = fetch_source_range(TrackSource::remote(srv.url("/t")), 0, 48);
    EXPECT_EQ(srv.requests().size(), c.requests) << c.name;
    if (c.message.empty()) {
      EXPECT_EQ(test::as_text(bytes_of(r)), head) << c.name;
      continue;
    }
    // Stops the test here if the read succeeded, because the std::get below would throw on a
    // result without an error.
    ASSERT_TRUE(std::holds_alternative<PlaybackError>(r)) << c.name;
    EXPECT_EQ(std::get<PlaybackError>(r).kind(), PlaybackError::Kind::Download) << c.name;
    EXPECT_EQ(error_text(r), c.message) << c.name;
  }
}

TEST_F(RemoteReaderTest, TamperedChunkKeepsTheChunksBeforeIt) {
  std::string damaged = m_file;
  const auto h = header_of(m_track.file);
  // Chunk 5 starts at 48 + 5 * 4112 = 20608, so the flipped byte lies in its ciphertext at 20615.
  damaged[h.chunk_offset(5) + 7] ^= 0x40;
  LoopbackHttpServer srv([&](const auto& r) { return test::range_answer(damaged, r); });
  auto session = encrypted_session(m_track, TrackSource::remote(srv.url("/t")));
  // The ten bytes asked for lie in chunk 0, which is intact. The read still fails, because a bad
  // chunk anywhere in the fetched batch fails the read that fetched it.
  EXPECT_EQ(error_text(read_plain_range(*session, 0, 10)), "This encrypted file failed its integrity check.");
  // The chunks are checked and stored in order, so those before the bad one stay, while 6 to 15
  // are not stored although they arrived in the same answer.
  EXPECT_EQ(session->cache().insertion_order(), (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
  // No plaintext of the failed chunk: a read of chunk 5 fails again.
  EXPECT_EQ(error_text(read_plain_range(*session, 5 * kL, 1)), "This encrypted file failed its integrity check.");
}

TEST_F(RemoteReaderTest, TransportFailuresAndForeignProtocols) {
  // Announces the whole range, sends part of it, hangs up: the body broke.
  LoopbackHttpServer dropping([&](const auto& r) {
    auto [a, b] = range_of(r);
    std::string full = test::range_answer(m_file, r);
    // The head still announces the full length, but half of the range's bytes are missing when the
    // connection closes. Unlike a short body with an honest length, this is a transfer error and
    // not an incomplete file.
    return full.substr(0, full.size() - (b - a + 1) / 2);
  });
  auto session = encrypted_session(m_track, TrackSource::remote(dropping.url("/t")));
  auto r = read_plain_range(*session, 0, 10);
  ASSERT_TRUE(std::holds_alternative<PlaybackError>(r));
  EXPECT_EQ(std::get<PlaybackError>(r).kind(), PlaybackError::Kind::Download) << error_text(r);
  // The ending is libcurl's own wording. The byte count varies with how much had arrived, hence
  // the pattern.
  EXPECT_THAT(error_text(r), ::testing::MatchesRegex("Couldn't download the track: transfer closed with [0-9]+ bytes "
                                                     "remaining to read"));

  // Nothing listening.
  int port;
  {
    // Takes a free port and gives it up at the end of the block, so the connection below is
    // refused. The port has to be read while the server still exists.
    LoopbackHttpServer gone([](const auto&) { return std::nullopt; });
    port = gone.port();
  }
  auto closed = encrypted_session(m_track, TrackSource::remote("http://127.0.0.1:" + std::to_string(port) + "/t?s=sig"));
  r = read_plain_range(*closed, 0, 10);
  ASSERT_TRUE(std::holds_alternative<PlaybackError>(r));
  EXPECT_EQ(std::get<PlaybackError>(r).kind(), PlaybackError::Kind::Download);
  // The query of a track URL can carry a signature, so it must stay out of the text of the error.
  EXPECT_EQ(error_text(r).find("s=sig"), std::string::npos) << error_text(r);

  // Only http and https are fetched, on every hop.
  const auto local = write("t.svxe", m_track.file);
  // The file URL names a real, intact track. If the protocol were let through, the read would
  // succeed, so the error can only come from the refusal.
  for (const std::string& url : std::vector<std::string>{"file://" + local.string(), "ftp://127.0.0.1/t",
                                                         "gopher://127.0.0.1/t"}) {
    auto s = encrypted_session(m_track, TrackSource::remote(url));
    EXPECT_EQ(error_text(read_plain_range(*s, 0, 10)), "Couldn't download the track: the URL's protocol is not allowed")
        << url;
  }
  LoopbackHttpServer to_file([&](const auto&) {
    // The first hop is plain http and allowed; it is the target of the redirect that has to be
    // checked again.
    return LoopbackHttpServer::answer(302, "", "Location: file://" + local.string() + "\r\n");
  });
  auto redirected = encrypted_session(m_track, TrackSource::remote(to_file.url("/t")));
  EXPECT_EQ(error_text(read_plain_range(*redirected, 0, 10)),
            "Couldn't download the track: redirected to a protocol that is not allowed");

  // An http redirect is followed, with its Range.
  LoopbackHttpServer target([&](const auto& rq) { return test::range_answer(m_file, rq); });
  LoopbackHttpServer moved([&](const auto&) {
    return LoopbackHttpServer::answer(307, "", "Location: " + target.url("/real") + "\r\n");
  });
  auto followed = encrypted_session(m_track, TrackSource::remote(moved.url("/t")));
  EXPECT_EQ(bytes_of(read_plain_range(*followed, 20 * kL, 10)), slice(m_track.plaintext, 20 * kL, 10));
  ASSERT_EQ(target.requests().size(), 1u);
  const auto h = header_of(m_track.file);
  // The Range header has to be sent again to the new address; without it the target would not know
  // which chunks are wanted.
  EXPECT_EQ(range_of(target.requests()[0]).first, h.chunk_offset(20));
}

TEST_F(RemoteReaderTest, ConcurrentReadersOfOneSession) {
  LoopbackHttpServer srv([&](const auto& r) { return test::range_answer(m_file, r); });
  const auto local = write("t.svxe", m_track.file);
  // The remote pass has four threads missing in one cache at once, the local one the same with one
  // shared open file.
  for (auto source : {TrackSource::local(local), TrackSource::remote(srv.url("/t"))}) {
    auto session = encrypted_session(m_track, source);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
      threads.emplace_back([&, k] {
        // Seeded with the thread's number, so the offsets and lengths repeat from run to run and
        // only the interleaving changes.
        std::mt19937_64 rng(k);
        for (int i = 0; i < 40; ++i) {
          // Offsets stay inside the track and lengths run from 0 to 3 * kL - 1, so a read touches
          // up to four chunks and may be clamped at the end.
          const std::uint64_t off = rng() % m_track.plaintext.size(), len = rng() % (3 * kL);
          auto r = read_plain_range(*session, off, len);
          // The threads only count mismatches; the count is judged once they have all finished.
          if (!std::holds_alternative<Bytes>(r) || std::get<Bytes>(r) != slice(m_track.plaintext, off, len)) ++wrong;
        }
      });
    }
    // The threads hold references to the locals of this scope, so they must end before the count
    // is read and the session goes.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // The track has 100 chunks, more than the cache may hold, so enough random reads make it evict
    // while others are reading.
    EXPECT_LE(session->cache().size(), ChunkCache::kCapacity);
  }
}

TEST(ChunkCacheTest, InsertionOrderDecidesEviction) {
  ChunkCache cache;
  auto chunk = [](std::size_t n) { return std::make_shared<const Bytes>(n, std::uint8_t{1}); };
  // Fills the cache to exactly its capacity; nothing is evicted yet.
  for (std::uint64_t i = 0; i < 96; ++i) cache.insert(i, chunk(10));
  EXPECT_EQ(cache.size(), 96u);
  EXPECT_EQ(cache.bytes_held(), 960u);
  ASSERT_NE(cache.lookup(0), nullptr);  // a lookup does not renew chunk 0
  // A second owner of chunk 1's bytes, standing for a reader still copying from them while the
  // cache moves on.
  PlainChunk held = cache.lookup(1);
  cache.insert(1, chunk(30));  // replaced in place: nothing moves, nothing goes
  EXPECT_EQ(cache.insertion_order().front(), 0u);
  EXPECT_EQ(cache.size(), 96u);
  // The old length is taken off and the new one added: 960 - 10 + 30 = 980.
  EXPECT_EQ(cache.bytes_held(), 980u);
  EXPECT_EQ(cache.lookup(1)->size(), 30u);

  cache.insert(500, chunk(10));  // the 97th distinct chunk: chunk 0 goes
  EXPECT_EQ(cache.lookup(0), nullptr);
  EXPECT_NE(cache.lookup(500), nullptr);
  cache.insert(501, chunk(10));  // then chunk 1, whose bytes a reader still holds
  // The replacement at 30 bytes kept the age of the first insert, so chunk 1 is next to go after
  // chunk 0.
  EXPECT_EQ(cache.lookup(1), nullptr);
  // Still the 10 bytes from before the replacement: replacing and evicting drop only the cache's
  // own reference.
  EXPECT_EQ(held->size(), 10u);
  EXPECT_EQ(cache.size(), 96u);
  // Chunk 0 took 10 with it and chunk 1 its replaced 30: 980 + 10 - 10 + 10 - 30 = 960.
  EXPECT_EQ(cache.bytes_held(), 960u);
  const auto order = cache.insertion_order();
  EXPECT_EQ(order.front(), 2u);
  EXPECT_EQ(order.back(), 501u);

  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  // The byte count has to go back with the entries, or later inserts would add to a stale total.
  EXPECT_EQ(cache.bytes_held(), 0u);
  EXPECT_EQ(cache.lookup(2), nullptr);
}

TEST_F(ReaderTest, StreamBodyYieldsTheRangeInPieces) {
  const auto t = test::make_track(test::patterned(700000), 65536);
  const auto path = write("t.svxe", t.file);
  auto session = encrypted_session(t, TrackSource::local(path));
  // The end is exclusive: 5 to 5 is an empty body, 699999 to 700000 is one byte, and an end of
  // 900000 stops at the track's 700000 bytes.
  struct Case {
    std::uint64_t start, end;
  } cases[] = {{0, 700000}, {1000, 600001}, {699999, 700000}, {5, 5}, {0, 900000}};
  for (const auto& c : cases) {
    StreamBody body(session, c.start, c.end);
    Bytes got;
    // Not a multiple of the 65536-byte chunks, so the caller's buffer and the chunk boundaries
    // don't line up and pieces have to resume inside a chunk.
    std::uint8_t buf[100003];
    // Bounds the loop, so a body that never reports its end fails the comparison below and does
    // not hang the test.
    for (int guard = 0; guard < 1000; ++guard) {
      auto n = body.read(buf);
      ASSERT_TRUE(std::holds_alternative<std::size_t>(n));
      // A read of 0 bytes is the end of the body, so a non-empty piece may be shorter than the
      // buffer without ending it.
      if (std::get<std::size_t>(n) == 0) break;
      got.insert(got.end(), buf, buf + std::get<std::size_t>(n));
    }
    EXPECT_EQ(got, slice(t.plaintext, c.start, c.end - c.start)) << c.start << "-" << c.end;
  }
  // A first piece read before is handed out first.
  StreamBody body(session, 10, 20, slice(t.plaintext, 10, 4));
  std::uint8_t buf[64];
  auto n = body.read(buf);
  // The buffer has room for the whole range, yet the first read gives only the 4 bytes handed
  // over. Callers must not take a short read for the end.
  EXPECT_EQ(std::get<std::size_t>(n), 4u);
  n = body.read(buf);
  // The handed-over piece counts as part of the range, so reading goes on at 10 + 4 = 14 and the 6
  // bytes up to 20 follow, with none repeated.
  EXPECT_EQ(Bytes(buf, buf + std::get<std::size_t>(n)), slice(t.plaintext, 14, 6));
  EXPECT_EQ(std::get<std::size_t>(body.read(buf)), 0u);

  // A failing read is the PlaybackError.
  auto broken = encrypted_session(t, TrackSource::local(m_dir / "missing"));
  // Creating the body over a missing file succeeds; the error appears only when bytes are first
  // asked for.
  StreamBody failing(broken, 0, 100);
  auto r = failing.read(buf);
  ASSERT_TRUE(std::holds_alternative<PlaybackError>(r));
  EXPECT_EQ(std::get<PlaybackError>(r).text(), "No such file or directory (os error 2)");
}

TEST_F(ReaderTest, StreamBodyAsAnUploadBody) {
  const auto t = test::make_track(test::patterned(300000), 65536);
  const auto path = write("t.svxe", t.file);
  LoopbackHttpServer srv([](const auto&) { return LoopbackHttpServer::answer(200, "{}"); });

  platform::HttpRequest req;
  req.method = "POST";
  req.url = srv.url("/upload");
  req.body = StreamBody::request_body(encrypted_session(t, TrackSource::local(path)), 0, t.plaintext.size());
  ASSERT_TRUE(platform::http_send(req).ok());
  ASSERT_EQ(srv.requests().size(), 1u);
  // The length is known before any chunk is decrypted, from the start and end alone, so the upload
  // can announce it and need not be chunked.
  EXPECT_EQ(srv.requests()[0].header("content-length"), "300000");
  EXPECT_EQ(srv.requests()[0].body, test::as_text(t.plaintext));

  // A read that fails ends the upload with the read's text.
  Bytes damaged = t.file;
  // The tag is the last 16 bytes, so this hits the ciphertext of the last chunk. The four chunks
  // before it are good, and the failure comes when much of the body has already been read.
  damaged[damaged.size() - 20] ^= 1;
  // The earlier body has been read to its end, so the request gets a new one while its method and
  // URL stay.
  req.body = StreamBody::request_body(encrypted_session(t, TrackSource::local(write("bad", damaged))), 0,
                                      t.plaintext.size());
  auto answer = platform::http_send(req);
  ASSERT_FALSE(answer.ok());
  // The sender passes on the body's own error, so the caller learns that the file is bad and does
  // not take it for a network fault.
  EXPECT_EQ(answer.error().text(), "This encrypted file failed its integrity check.");
}

TEST_F(ReaderTest, UploadBodyWithACacheLimitKeepsFewDecryptedBytes) {
  // 1 MiB chunks: 96 of them would be 96 MiB of plaintext in the cache.
  const std::uint32_t chunk = 1 << 20;
  // Twelve full chunks and one of 5 bytes, 13 in all and more than the limit has room for.
  const auto t = test::make_track(test::patterned(12 * chunk + 5), chunk);
  const auto path = write("long-chunks.svxe", t.file);
  auto session = encrypted_session(t, TrackSource::local(path));
  // Room for three full chunks. The cast keeps the product in 64 bits.
  const std::uint64_t limit = 3 * std::uint64_t{chunk};

  auto body = StreamBody::request_body(session, 0, t.plaintext.size(), limit);
  Bytes sent;
  Bytes buf(100000);
  std::uint64_t most_held = 0;
  for (;;) {
    auto n = body.read(buf);
    ASSERT_TRUE(n.ok()) << n.error();
    if (*n == 0) break;
    sent.insert(sent.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    // Sampled after each read, while the session still holds what that read left in the cache; a
    // check after the loop would miss a peak in the middle.
    most_held = std::max(most_held, session->cache().bytes_held());
  }
  EXPECT_EQ(sent, t.plaintext);
  EXPECT_LE(most_held, limit);

  // Without a limit the same read keeps every chunk.
  auto unbounded = StreamBody::request_body(session, 0, t.plaintext.size());
  // Uses the same session again. What the limited body left in the cache does no harm, because the
  // check counts distinct chunks.
  while (*unbounded.read(buf) != 0) {
  }
  // 13 is well below the cache's 96 entries, so its own eviction does not step in, and the limit
  // alone explains the lower figure before.
  EXPECT_EQ(session->cache().size(), 13u);
}

}  // namespace
