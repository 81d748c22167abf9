/*
 * Exercises the encrypted track format from both ends: the writer turns a plain file into a header
 * and sealed chunks, and the readers parse the header and open chunks one by one. The header is 48
 * bytes, and each chunk holds up to 65,536 bytes of plaintext plus a 16-byte tag, so a file of S
 * bytes in n chunks takes 48 + S + 16n bytes. Fixed inputs pin the output to an independent
 * implementation, and random ones test the public entry point. The other tests damage files,
 * headers and sources and check which error comes back.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2ee/track_file.hpp"
#include "test_util.hpp"

using namespace sonvex;
using namespace sonvex::e2ee;
using test::hex;
using test::unhex;
namespace fs = std::filesystem;

namespace {

// Inputs of tests/vectors/track_file.py.
constexpr std::string_view kFileId = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f1";
constexpr std::string_view kTrackId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// A repeatable pattern that starts 7, 38, 69. Its period of 251 doesn't divide 65,536, so
// neighbouring chunks differ: the second chunk starts with 29. Mixed-up chunks therefore show in
// the plaintext. The pinned hashes depend on this formula.
Bytes plaintext(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 31 + 7) % 251);
  return b;
}

// The empty braces make the end-of-stream iterator. A file that can't be opened reads as empty.
Bytes read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Replaces what was there. The stream closes on return, so the bytes are in the file before the
// caller opens it by path.
void write_all(const fs::path& p, ByteView b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::string sha256_hex(ByteView b) {
  std::uint8_t d[SHA256_DIGEST_LENGTH];
  SHA256(b.data(), b.size(), d);
  return hex(std::span<const std::uint8_t>(d, sizeof d));
}

Uuid id(std::string_view s) { return *Uuid::parse(s); }

// The file must hold at least kTrackHeaderSize bytes, since the view is built from a bare pointer.
// decrypt_all parses the header first, which refuses shorter input.
TrackHeaderView header_of(const Bytes& file) { return TrackHeaderView(file.data(), kTrackHeaderSize); }

// Success becomes -1, so a file that opens when it should have failed shows up as a mismatch with
// the expected kind and not as an exception from std::get.
E2eeError::Kind kind_of(const std::variant<Bytes, E2eeError>& r) {
  if (!std::holds_alternative<E2eeError>(r)) return static_cast<E2eeError::Kind>(-1);
  return std::get<E2eeError>(r).kind();
}

// Opens every chunk of `file` and joins the plaintext; the first failure ends it.
std::variant<Bytes, E2eeError> decrypt_all(const Key32& key, const Bytes& file, const Uuid& track) {
  auto parsed = parse_track_header(file);
  if (auto* e = std::get_if<E2eeError>(&parsed)) return *e;
  const auto& h = std::get<EncryptedTrackHeader>(parsed);
  Bytes out;
  // The header decides how many chunks there are, not the length of the file. That is how a
  // missing chunk is noticed and why bytes after the last one are ignored.
  for (std::uint64_t i = 0; i < h.chunk_count(); ++i) {
    const auto off = h.chunk_offset(i);
    // subspan may not start beyond the end. An offset equal to the size is allowed and gives an
    // empty view, which decrypt_track_chunk has to report as truncated; the case with the last
    // chunk missing takes that path.
    if (off > file.size()) return E2eeError::truncated();
    // Hands over the whole rest of the file and leaves it to the callee to take just its own
    // chunk.
    auto r = decrypt_track_chunk(key, header_of(file), track, i, ByteView(file).subspan(off));
    if (auto* e = std::get_if<E2eeError>(&r)) return *e;
    const auto& c = std::get<Bytes>(r);
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

class TrackFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart. The directory is removed first in
    // case an earlier run with the same id was killed before its teardown.
    m_dir = fs::temp_directory_path() / ("sonvex-track-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path path(const char* name) const { return m_dir / name; }

  // The writer with the vector script's key, file id and nonce prefix.
  Bytes write_known(std::size_t size) {
    // Goes through the internal entry point, which takes the key, id and nonce prefix from the
    // caller. With those fixed the output is the same on each run and can be compared with stored
    // bytes.
    write_all(path("plain"), plaintext(size));
    EncryptedTrackFileInfo info;
    info.file_key = known_key();
    info.file_id = id(kFileId);
    for (int i = 0; i < 7; ++i) info.nonce_prefix[i] = static_cast<std::uint8_t>(0xa0 + i);
    auto r = detail::encrypt_track_file_with(path("plain"), path("out.svxe"), id(kTrackId), size, std::move(info));
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
    // return. After a failure the caller goes on with whatever was written.
    EXPECT_TRUE(std::holds_alternative<EncryptedTrackFileInfo>(r));
    return read_all(path("out.svxe"));
  }
  // Bytes 0x00 to 0x1f.
  static Key32 known_key() {
    Key32 k;
    for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(i);
    return k;
  }

  fs::path m_dir;
};

}  // namespace

// Output of tests/vectors/track_file.py (python3-cryptography).
TEST_F(TrackFileTest, WriterMatchesIndependentEncryption) {
  struct Case {
    std::size_t size;
    std::size_t file_size;
    const char* full_hex;  // whole file, for the small ones
    const char* sha256;
  };
  // The sizes sit on either side of a boundary. An empty source still gets one chunk that is
  // nothing but a tag: 48 + 16 = 64. One byte over a full chunk costs a second tag: 48 + 65,537 +
  // 32 = 65,617. For 524,128 bytes in eight chunks, the last tag starts at 48 + 524,128 + 7 * 16 =
  // 524,288.
  const Case cases[] = {
      {0, 64,
       "53565845010000000001000000000000000000000f1e2d3c4b5a49788695a4b3c2d1e0f1a0a1a2a3a4a5a6000000000081d3d38d0016de"
       "882dfdf168ca413397",
       nullptr},
      {1, 65,
       "53565845010000000001000000000000000000010f1e2d3c4b5a49788695a4b3c2d1e0f1a0a1a2a3a4a5a6000000000070290e3eb905b5"
       "3c388a29c092c1962af4",
       nullptr},
      {65535, 65599, nullptr, "608028f884eced6b447e5ecc4e890e10423d1cf1f10c35d03d98b81f62118085"},
      {65536, 65600, nullptr, "f30cfe4074d44504893fee3ed38cc9236fd453ef1dd93b988a9b4987289c75a5"},
      {65537, 65617, nullptr, "446e5b0dd4c500b0a0e4dc1e2a1213877aa3c62edd97276442d72fc45ab14303"},
      // Files that end just past 512 KiB, their last tag starting before
      // byte 524,288, on it, or one byte after it.
      {524120, 524296, nullptr, "5c2cb11a72353ee3e8a9e62e17c03bc88af57523ed8fdb62ddbdb89f32d239ae"},
      {524128, 524304, nullptr, "10b0232b091d99077ef8d7f67cb083fe898c586f9515a7e98284b09b77910446"},
      {524129, 524305, nullptr, "0513a3e516351660f5d21ac4aa65284a9b6ef8abab6b752d882ec6fbe4b050d4"},
      {1000000, 1000304, nullptr, "e503801800405941f2bb26d3635bf832df5967e5195116c535321906693c4549"},
      // Past sixteen chunks, with one byte in the seventeenth; and several of them.
      {1048577, 1048897, nullptr, "95736c443e085c8aeb3362f128d039c2f330a8269483cfa34ab60092d77be1c2"},
      {2500000, 2500672, nullptr, "6b6b1338a7f5b2019288b6e108e4755e078b05b0fccb63601fada5944fa718d4"},
  };
  for (const auto& c : cases) {
    Bytes file = write_known(c.size);
    EXPECT_EQ(file.size(), c.file_size) << c.size;
    // Small files are compared in full, so a failure shows which byte is off; for large ones the
    // hash has to do.
    if (c.full_hex) {
      EXPECT_EQ(hex(file), c.full_hex) << c.size;
    } else {
      EXPECT_EQ(sha256_hex(file), c.sha256) << c.size;
    }
  }
}

// Uses the public writer, which picks the key, file id and nonce prefix itself and reports them in
// its result. The bytes can't be pinned, so the test checks the layout field by field and then
// decrypts with the reported key.
TEST_F(TrackFileTest, RoundTripsWithFreshRandomValues) {
  const Uuid track = Uuid::random_v4();
  struct Case {
    std::size_t size;
    std::size_t file_size;
    std::uint64_t chunks;
    std::size_t last_chunk_plain;
  };
  // For 1,000,000 bytes there are 15 full chunks and a last one of 16,960 bytes, giving 48 +
  // 1,000,000 + 16 * 16 = 1,000,304.
  const Case cases[] = {
      {0, 64, 1, 0},          {1, 65, 1, 1},          {65535, 65599, 1, 65535},
      {65536, 65600, 1, 65536}, {65537, 65617, 2, 1}, {1000000, 1000304, 16, 1000000 - 15 * 65536},
  };
  // Starts as a default id and then holds the one from the row before, so each file must get an id
  // different from its predecessor's.
  Uuid previous_file_id;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes plain = plaintext(c.size);
    write_all(path("plain"), plain);
    auto r = encrypt_track_file(path("plain"), path("out.svxe"), track);
    ASSERT_TRUE(std::holds_alternative<EncryptedTrackFileInfo>(r));
    const auto& info = std::get<EncryptedTrackFileInfo>(r);
    const Bytes file = read_all(path("out.svxe"));
    ASSERT_EQ(file.size(), c.file_size);

    // The header, byte for byte, and what the writer reports of it.
    const Bytes expect_fixed = unhex("5356584501000000" "00010000");
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 12), expect_fixed);
    // The size is stored with its highest byte first: 1,000,000 is 0x0f4240, so the field ends in
    // 0f 42 40.
    std::uint64_t s = 0;
    for (int i = 12; i < 20; ++i) s = (s << 8) | file[i];
    EXPECT_EQ(s, c.size);
    EXPECT_EQ(Bytes(file.begin() + 20, file.begin() + 36), Bytes(info.file_id.bytes.begin(), info.file_id.bytes.end()));
    // The id starts at byte 20, so bytes 26 and 28 are its bytes 6 and 8, where a UUID keeps its
    // version and variant.
    EXPECT_EQ(file[26] >> 4, 4);        // version-4 UUID
    EXPECT_EQ(file[28] & 0xc0, 0x80);   // RFC 4122 variant
    EXPECT_EQ(Bytes(file.begin() + 36, file.begin() + 43), Bytes(info.nonce_prefix.begin(), info.nonce_prefix.end()));
    EXPECT_EQ(Bytes(file.begin() + 43, file.begin() + 48), Bytes(5, 0));
    // The reported header has to equal the written one in full, reserved bytes included.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 48), Bytes(info.header.begin(), info.header.end()));
    EXPECT_EQ(info.plaintext_size, c.size);
    EXPECT_EQ(info.chunk_size, 65536u);
    EXPECT_NE(info.file_id, previous_file_id);
    previous_file_id = info.file_id;

    auto parsed = parse_track_header(file);
    ASSERT_TRUE(std::holds_alternative<EncryptedTrackHeader>(parsed));
    const auto& h = std::get<EncryptedTrackHeader>(parsed);
    EXPECT_EQ(h.chunk_count(), c.chunks);
    EXPECT_EQ(h.chunk_plain_length(c.chunks - 1), c.last_chunk_plain);
    EXPECT_EQ(h.file_size(), c.file_size);

    // Decrypts with the key the writer reported; nothing in the file itself supplies it.
    auto back = decrypt_all(info.file_key, file, track);
    ASSERT_TRUE(std::holds_alternative<Bytes>(back));
    EXPECT_TRUE(std::get<Bytes>(back) == plain);
  }
}

TEST_F(TrackFileTest, ChunksOpenAlone) {
  Bytes file = write_known(200000);  // chunks of 65536, 65536, 65536, 3392
  const Key32 key = known_key();
  const Uuid track = id(kTrackId);
  const Bytes plain = plaintext(200000);
  // Chunk 2 alone, exactly its bytes, then with the rest of the file after it.
  const std::size_t off2 = 48 + 2 * (65536 + 16);
  // Once with exactly the 65,552 stored bytes and once with all 68,960 that remain, including the
  // 3,392 + 16 of chunk 3. Both have to give the same plaintext.
  for (std::size_t len : {std::size_t{65536 + 16}, file.size() - off2}) {
    auto r = decrypt_track_chunk(key, header_of(file), track, 2, ByteView(file).subspan(off2, len));
    ASSERT_TRUE(std::holds_alternative<Bytes>(r));
    EXPECT_TRUE(std::get<Bytes>(r) == Bytes(plain.begin() + 2 * 65536, plain.begin() + 3 * 65536));
  }
  // Extra bytes after the last chunk are never looked at.
  Bytes longer = file;
  // The header still states 200,000 bytes, so the five extra ones lie outside every chunk.
  longer.insert(longer.end(), {1, 2, 3, 4, 5});
  auto all = decrypt_all(key, longer, track);
  ASSERT_TRUE(std::holds_alternative<Bytes>(all));
  EXPECT_TRUE(std::get<Bytes>(all) == plain);
}

// One keyed opener for the whole file, as the readers use it: chunks in any
// order, a failed tag in between, and the same chunk again, each giving what
// the file's independently checked writer was given (see
// WriterMatchesIndependentEncryption for the file itself).
TEST_F(TrackFileTest, OneOpenerOpensAnyChunkAfterAnyOther) {
  Bytes file = write_known(1048577);  // sixteen full chunks and one of 1 byte
  const Bytes plain = plaintext(1048577);
  // Key, header and track id are given once, here; later calls pass just the index, the stored
  // bytes and a buffer.
  auto created = TrackChunkOpener::create(known_key(), header_of(file), id(kTrackId));
  ASSERT_TRUE(std::holds_alternative<TrackChunkOpener>(created));
  auto& opener = std::get<TrackChunkOpener>(created);
  Bytes damaged = file;
  // Hits the tenth ciphertext byte of chunk 5.
  damaged[48 + 5 * (65536 + 16) + 9] ^= 1;
  // The order is the point of the test. It starts with the short last chunk, jumps back, fails on
  // the damaged chunk 5, then opens the good chunk 5 and repeats chunk 3, so state left over from
  // an earlier call or a failed tag would show. Index 17 is one past the end.
  struct Case {
    std::uint64_t index;
    const Bytes* file;
    bool opens;
  } cases[] = {{16, &file, true}, {3, &file, true},     {0, &file, true},
               {5, &damaged, false}, {5, &file, true}, {3, &file, true}, {17, &file, false}};
  // One buffer serves all the calls, so after the 1-byte chunk only the returned length tells
  // which bytes are new.
  std::vector<std::uint8_t> out(65536);
  for (const auto& c : cases) {
    const std::size_t off = 48 + c.index * (65536 + 16);
    // Chunk 17 would start at 1,114,432, beyond the 1,048,897 bytes of the file, so it gets an
    // empty view in place of a subspan that starts out of range.
    const ByteView stored = off < c.file->size() ? ByteView(*c.file).subspan(off) : ByteView();
    auto r = opener.open_into(c.index, stored, out);
    ASSERT_EQ(std::holds_alternative<std::size_t>(r), c.opens) << c.index;
    if (!c.opens) continue;
    const std::size_t n = std::get<std::size_t>(r);
    EXPECT_EQ(n, c.index == 16 ? 1u : 65536u);
    EXPECT_TRUE(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)) ==
                Bytes(plain.begin() + static_cast<std::ptrdiff_t>(c.index * 65536),
                      plain.begin() + static_cast<std::ptrdiff_t>(c.index * 65536 + n)))
        << c.index;
  }
  // A header that is not acceptable makes no opener.
  Bytes bad = file;
  // Byte 4 is the format version, and 1 is the one accepted.
  bad[4] = 2;
  EXPECT_TRUE(std::holds_alternative<E2eeError>(TrackChunkOpener::create(known_key(), header_of(bad), id(kTrackId))));
}

TEST_F(TrackFileTest, DamagedFilesAreRefused) {
  const Bytes good = write_known(200000);
  const Key32 key = known_key();
  const Uuid track = id(kTrackId);
  const std::size_t c = 65536 + 16;  // stored chunk

  struct Case {
    const char* name;
    // Changes a fresh copy of the good file in place, and may also shorten it.
    std::function<void(Bytes&)> damage;
    E2eeError::Kind expect;
  };
  // The expected kind shows which stage notices the damage. A reserved byte is refused when the
  // header is parsed. The file id and nonce prefix may hold any value, so a change there surfaces
  // when a chunk fails to authenticate. Missing bytes are reported as truncation. In the last row
  // the lengths all add up again, 3 * 65,536 = 196,608, so only authentication can tell that the
  // file was shortened.
  const Case cases[] = {
      {"byte flipped in the first chunk's ciphertext", [](Bytes& f) { f[48 + 100] ^= 0x01; }, E2eeError::Kind::Integrity},
      {"byte flipped in the last chunk's tag", [](Bytes& f) { f.back() ^= 0x80; }, E2eeError::Kind::Integrity},
      {"byte flipped in the file id", [](Bytes& f) { f[25] ^= 0x01; }, E2eeError::Kind::Integrity},
      {"byte flipped in the nonce prefix", [](Bytes& f) { f[40] ^= 0x01; }, E2eeError::Kind::Integrity},
      {"reserved byte set", [](Bytes& f) { f[45] = 1; }, E2eeError::Kind::BadFormat},
      {"chunks 0 and 1 swapped",
       [c](Bytes& f) { std::swap_ranges(f.begin() + 48, f.begin() + 48 + c, f.begin() + 48 + c); },
       E2eeError::Kind::Integrity},
      {"last chunk cut short", [](Bytes& f) { f.resize(f.size() - 1); }, E2eeError::Kind::Truncated},
      {"last chunk missing", [c](Bytes& f) { f.resize(48 + 3 * c); }, E2eeError::Kind::Truncated},
      {"last chunk removed and the size lowered to match",
       [c](Bytes& f) {
         f.resize(48 + 3 * c);
         std::uint64_t s = 3 * 65536;
         // Writes the size from its lowest byte, at 19, back to its highest, at 12.
         for (int i = 19; i >= 12; --i, s >>= 8) f[i] = static_cast<std::uint8_t>(s);
       },
       E2eeError::Kind::Integrity},
  };
  for (const auto& cs : cases) {
    Bytes f = good;
    cs.damage(f);
    auto r = decrypt_all(key, f, track);
    EXPECT_EQ(kind_of(r), cs.expect) << cs.name;
  }

  // The right file under another track id fails every chunk.
  const Uuid other = id("7c9e6679-7425-40de-944b-e07fc1f90ae8");
  // The track id isn't stored in the header, so the caller supplies it. All four chunks are tried
  // because each has to be bound to the track by itself: a reader may open one without the others.
  for (std::uint64_t i = 0; i < 4; ++i) {
    auto r = decrypt_track_chunk(key, header_of(good), other, i, ByteView(good).subspan(48 + i * c));
    EXPECT_EQ(kind_of(r), E2eeError::Kind::Integrity) << i;
  }
  // So does another key.
  Key32 wrong = key;
  wrong[0] ^= 1;
  EXPECT_EQ(kind_of(decrypt_track_chunk(wrong, header_of(good), track, 0, ByteView(good).subspan(48))),
            E2eeError::Kind::Integrity);
  // One past the last chunk, and the last chunk one byte short.
  EXPECT_EQ(kind_of(decrypt_track_chunk(key, header_of(good), track, 4, ByteView(good).subspan(good.size()))),
            E2eeError::Kind::Truncated);
  // The last chunk takes 3,392 + 16 stored bytes and gets one fewer. That is a matter of length,
  // so it must be reported as truncated and not as a failed tag.
  EXPECT_EQ(kind_of(decrypt_track_chunk(key, header_of(good), track, 3,
                                        ByteView(good).subspan(48 + 3 * c, 3392 + 15))),
            E2eeError::Kind::Truncated);
}

// Plaintext from a chunk that failed its check must not reach the caller, even though the caller
// owns the output buffer.
TEST_F(TrackFileTest, FailedChunkLeavesNoPlaintext) {
  Bytes file = write_known(1000);
  // The ciphertext fills bytes 48 to 1,047, so this is the first byte of the tag.
  file[48 + 999 + 1] ^= 1;  // in the tag
  // The filler is not zero, so the zeros expected at the end prove that the buffer was wiped and
  // not merely left alone.
  Bytes out(1000, 0xee);
  auto r = decrypt_track_chunk_into(known_key(), header_of(file), id(kTrackId), 0, ByteView(file).subspan(48), out);
  ASSERT_TRUE(std::holds_alternative<E2eeError>(r));
  EXPECT_EQ(std::get<E2eeError>(r).text(), "This encrypted file failed its integrity check.");
  EXPECT_EQ(out, Bytes(1000, 0));
}

TEST(TrackHeader, Acceptance) {
  // A valid header: L = 65536, S = 1000, file id 0f1e…, nonce prefix a0…a6.
  const Bytes good = unhex(
      "535658450100000000010000"
      "00000000000003e8"
      "0f1e2d3c4b5a49788695a4b3c2d1e0f1"
      "a0a1a2a3a4a5a6"
      "0000000000");
  // Copies the valid header and overwrites bytes from `at` on, so each row differs from a good
  // header in one field.
  auto with = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    bool accepted;
  };
  // The limits are tested from both sides: chunk lengths from 4,096 to 4,194,304 are accepted, and
  // sizes up to 2^63 - 1. That largest size passes with just 48 bytes present, so parsing doesn't
  // compare the stated size with the data at hand; a reader finds that out when it looks for the
  // chunks.
  const Case cases[] = {
      {"valid", good, true},
      {"valid with more bytes after it", [&] { Bytes b = good; b.push_back(9); return b; }(), true},
      {"47 bytes", Bytes(good.begin(), good.end() - 1), false},
      {"empty", Bytes{}, false},
      {"magic in lower case", with(0, {'s'}), false},
      {"version 0", with(4, {0}), false},
      {"version 2", with(4, {2}), false},
      {"reserved byte 5", with(5, {1}), false},
      {"reserved byte 7", with(7, {0x80}), false},
      {"reserved byte 43", with(43, {1}), false},
      {"reserved byte 47", with(47, {1}), false},
      {"chunk length 4095", with(8, {0, 0, 0x0f, 0xff}), false},
      {"chunk length 4096", with(8, {0, 0, 0x10, 0x00}), true},
      {"chunk length 4194304", with(8, {0, 0x40, 0, 0}), true},
      {"chunk length 4194305", with(8, {0, 0x40, 0, 1}), false},
      {"size 2^63", with(12, {0x80, 0, 0, 0, 0, 0, 0, 0}), false},
      {"size 2^63 - 1", with(12, {0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), true},
  };
  // Each refusal gives the same text whichever field is wrong.
  for (const auto& c : cases) {
    auto r = parse_track_header(c.bytes);
    if (c.accepted) {
      EXPECT_TRUE(std::holds_alternative<EncryptedTrackHeader>(r)) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<E2eeError>(r)) << c.name;
      EXPECT_EQ(std::get<E2eeError>(r).text(), "This encrypted file is damaged or in an unknown format.") << c.name;
    }
  }

  const auto h = std::get<EncryptedTrackHeader>(parse_track_header(good));
  EXPECT_EQ(h.chunk_length, 65536u);
  EXPECT_EQ(h.plaintext_size, 1000u);
  EXPECT_EQ(h.file_id, id(kFileId));
  const Uuid other = id("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f2");
  struct Check {
    const char* name;
    Uuid file_id;
    std::optional<std::uint32_t> chunk;
    std::optional<std::uint64_t> size;
    bool matches;
  };
  // What the caller knows about a track may be incomplete. The file id is required, while a chunk
  // length or size left as nullopt is not compared.
  const Check checks[] = {
      {"all stated and equal", h.file_id, 65536u, 1000u, true},
      {"only the file id", h.file_id, std::nullopt, std::nullopt, true},
      {"other file id", other, std::nullopt, std::nullopt, false},
      {"other chunk size", h.file_id, 4096u, std::nullopt, false},
      {"other plaintext size", h.file_id, std::nullopt, 999u, false},
  };
  for (const auto& c : checks) {
    auto e = check_track_header(h, c.file_id, c.chunk, c.size);
    // The check returns an error or nothing, so an empty optional means that the header matches.
    EXPECT_EQ(!e.has_value(), c.matches) << c.name;
    if (e) {
      EXPECT_EQ(e->text(), "This encrypted file doesn't match its track.") << c.name;
    }
  }
}

TEST_F(TrackFileTest, WriterFailures) {
  const Uuid track = Uuid::random_v4();
  write_all(path("plain"), plaintext(10));
  fs::create_directories(path("dir"));
  struct Case {
    const char* name;
    fs::path source;
    fs::path output;
    const char* text;
  };
  // Besides the error texts, these rows prepare the check after the loop: the first and last name
  // "out" as output, and neither may have created it.
  const Case cases[] = {
      {"missing source", path("nope"), path("out"), "No such file or directory (os error 2)"},
      {"output in a missing directory", path("plain"), path("missing") / "out", "No such file or directory (os error 2)"},
      {"output is a directory", path("plain"), path("dir"), "Is a directory (os error 21)"},
      {"source is a directory", path("dir"), path("out"), "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto r = encrypt_track_file(c.source, c.output, track);
    ASSERT_TRUE(std::holds_alternative<E2eeError>(r)) << c.name;
    EXPECT_EQ(std::get<E2eeError>(r).kind(), E2eeError::Kind::Io) << c.name;
    EXPECT_EQ(std::get<E2eeError>(r).text(), c.text) << c.name;
  }
  // The source is opened before the output is created.
  EXPECT_FALSE(fs::exists(path("out")));
  // An existing output is emptied first.
  write_all(path("out"), Bytes(100000, 0x55));
  // The old file had 100,000 bytes and the new one needs 74. A larger size would mean that old
  // bytes were left behind the new ones.
  ASSERT_TRUE(std::holds_alternative<EncryptedTrackFileInfo>(encrypt_track_file(path("plain"), path("out"), track)));
  EXPECT_EQ(fs::file_size(path("out")), 48u + 10 + 16);
}

// Failures several batches in, while the batches before are being written:
// a disk that fills up (/dev/full fails every write with ENOSPC), and a source
// that ends before the length taken at the start.
TEST_F(TrackFileTest, WriterFailuresPastTheFirstBatches) {
  const Uuid track = Uuid::random_v4();
  // Eighty full chunks and one of 123 bytes.
  constexpr std::size_t kSize = 5 * 1048576 + 123;
  write_all(path("plain"), plaintext(kSize));
  // The device doesn't exist on all platforms, so this half is skipped where it is absent.
  if (fs::exists("/dev/full")) {
    auto r = encrypt_track_file(path("plain"), "/dev/full", track);
    ASSERT_TRUE(std::holds_alternative<E2eeError>(r));
    EXPECT_EQ(std::get<E2eeError>(r).kind(), E2eeError::Kind::Io);
    EXPECT_EQ(std::get<E2eeError>(r).text(), "No space left on device (os error 28)");
  }
  // The first length is missing a single byte, so only the last chunk comes up short. The second
  // is missing 3 MiB, so whole chunks have no data at all.
  for (const std::size_t claimed : {kSize + 1, kSize + 3 * 1048576}) {
    EncryptedTrackFileInfo info;
    // The key and nonce prefix keep their defaults, since nothing written here is decrypted. The
    // info is built anew in each round because the call takes it by move.
    info.file_id = Uuid::random_v4();
    auto r = detail::encrypt_track_file_with(path("plain"), path("out"), track, claimed, std::move(info));
    ASSERT_TRUE(std::holds_alternative<E2eeError>(r)) << claimed;
    EXPECT_EQ(std::get<E2eeError>(r).kind(), E2eeError::Kind::Truncated) << claimed;
  }
}

// Files whose recorded length is not what they hold: sysfs attributes claim
// 4096 bytes and hold a line; procfs files claim 0 and hold more.
TEST_F(TrackFileTest, SourceLengthIsTakenOnce) {
  const fs::path shorter = "/sys/kernel/mm/transparent_hugepage/enabled";
  const fs::path longer = "/proc/self/status";
  const Uuid track = Uuid::random_v4();
  std::error_code ec;
  // file_size returns an error value when the attribute doesn't exist, so the test is skipped
  // there and on systems that report another length.
  if (fs::file_size(shorter, ec) == 4096 && !ec) {
    auto r = encrypt_track_file(shorter, path("out"), track);
    ASSERT_TRUE(std::holds_alternative<E2eeError>(r));
    // The writer had counted on 4,096 bytes and ran out, and it must report that instead of
    // writing a file shorter than its header says.
    EXPECT_EQ(std::get<E2eeError>(r).text(), "This encrypted file is incomplete.");
  }
  ASSERT_EQ(fs::file_size(longer), 0u);
  // The length taken is 0, so the text that procfs would deliver is left out. The result is a
  // valid empty track: the header and one bare tag, 48 + 16 = 64 bytes.
  auto r = encrypt_track_file(longer, path("out"), track);
  ASSERT_TRUE(std::holds_alternative<EncryptedTrackFileInfo>(r));
  EXPECT_EQ(std::get<EncryptedTrackFileInfo>(r).plaintext_size, 0u);
  EXPECT_EQ(fs::file_size(path("out")), 64u);
}
