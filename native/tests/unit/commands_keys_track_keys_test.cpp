// Track file keys from an account key or a grant, the encryption details'
// decoding, and the header checks of open_encrypted_source.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/keys/track_keys.hpp"
#include "common/encoding.hpp"
#include "e2ee/keychain.hpp"
#include "platform/credentials.hpp"
#include "test_util.hpp"
#include "track_fixture.hpp"

using namespace sonvex;
using namespace sonvex::commands::keys;
using app::json;
namespace fs = std::filesystem;

namespace {

// Inputs of tests/vectors/file_keys.py.
constexpr std::string_view kUser = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01";
constexpr std::string_view kKeyId = "a1b2c3d4-e5f6-4789-8abc-def012345678";
constexpr std::string_view kTrack = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr std::string_view kFileId = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f1";
// A valid UUID that matches none of the others. It stands in turn for a user without a key, an
// older key, another recipient key, another track and another file.
constexpr std::string_view kOther = "11111111-2222-4333-8444-555555555555";

// Output of tests/vectors/file_keys.py (python3-cryptography).
constexpr std::string_view kOwn = "AAECAwQFBgcICQoLiu0/92CubdbEiZ6VsQ6uzzdxkPjvT0pf46JF5fwkiLLT7KB/BroORVgGavdmLqJ8";
constexpr std::string_view kOwnOtherFile =
    "AQIDBAUGBwgJCgsMXRi1sRB3HpMdxY5+g2LBoEk531qSP91HL4khypFhYQl0Z2m7R/Cu3xE7rv1L+moe";
constexpr std::string_view kGrant =
    "ST6C/HRGSlkmiBdiPSBTxeuOLMSpiLT+4XnsawENUx0CAwQFBgcICQoLDA2kkmMzS8UDMTqsM+QQ7LeN6+9OepUr6BslXEXV/oDk3LRQOxWWqqze"
    "LlIO+9BJ+wg=";
constexpr std::string_view kGrantOtherTrack =
    "iDGGuAC0HVzwQpaV2ps8xPMo680YSm5IL6V4wQPwbHcDBAUGBwgJCgsMDQ6x19jnJsqAWzoXEUsdHwJ/PBdUW7Mzmkj/krReYo32F+iVZzgMLGjR"
    "vWFwj5XMFVQ=";

// Dereferences the parse result unchecked, so pass only valid UUID text.
Uuid id(std::string_view s) { return *Uuid::parse(s); }

// The range is half open: range_bytes(0x10, 0x30) gives the 32 bytes 0x10 to 0x2f.
Bytes range_bytes(int from, int to) {
  Bytes b;
  for (int i = from; i < to; ++i) b.push_back(static_cast<std::uint8_t>(i));
  return b;
}

class TrackKeysTest : public ::testing::Test {
 protected:
  // Stores one account key, bytes 0x10 to 0x2f under kKeyId, for kUser alone. Lookups for kOther
  // therefore find nothing, which the cases below rely on.
  void SetUp() override {
    platform::set_credential_store(platform::make_memory_credential_store());
    e2ee::AccountKey k;
    const Bytes raw = range_bytes(0x10, 0x30);
    std::copy(raw.begin(), raw.end(), k.key.data());
    k.key_id = id(kKeyId);
    ASSERT_TRUE(e2ee::save_stored_key(id(kUser), k).ok());
  }
};

// Details for a file key wrapped under the user's own account key. Cases start from this valid
// value and spoil one field at a time.
EncryptionInfo own(std::string_view wrapped = kOwn) {
  EncryptionInfo e;
  e.key_id = kKeyId;
  e.file_id = kFileId;
  e.wrapped_file_key = std::string(wrapped);
  return e;
}

// Details that carry a grant. The key id and wrapped key are deliberately invalid: if
// resolve_file_key read either one while a grant is present, the valid grant case would fail.
EncryptionInfo granted(std::string_view wrapped = kGrant, std::string_view recipient_key = kKeyId) {
  EncryptionInfo e;
  e.key_id = "not checked with a grant";
  e.file_id = kFileId;
  e.wrapped_file_key = "not base64 either";
  e.grant = GrantInfo{std::string(wrapped), std::string(recipient_key)};
  return e;
}

TEST_F(TrackKeysTest, EveryMessageOfResolveFileKey) {
  // A box that does not open says "computer" on the own-key path and "device" on the grant path,
  // so the wording shows which path was taken.
  const std::string no_key_here = "Your encryption key isn't on this computer.";
  // These 27 bytes encode to valid base64, so the case gets past decoding and fails when the box
  // is opened.
  const std::string short_box = base64_encode(Bytes(27, 1));
  // Several cases hold two faults at once; the message that comes back shows which check runs
  // first. In the 91-byte grant case, the 92-byte box loses its last byte before being encoded
  // again, so it too decodes but does not open.
  struct Case {
    const char* name;
    std::string_view user;
    EncryptionInfo info;
    std::string message;  // empty: the file key 0x50..0x6f
  } cases[] = {
      {"own wrapped key", kUser, own(), ""},
      {"grant, own fields ignored", kUser, granted(), ""},
      {"ids in other text forms", "5F3C2A108E4B4C7D9A210B6E7F8D9C01",
       [] {
         auto e = own();
         // Braces, upper case and the urn prefix parse to the same ids as the plain forms, as do
         // the 32 bare digits passed as the user. Ids must be compared and bound as parsed values,
         // not as text.
         e.file_id = "{0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F1}";
         e.key_id = "urn:uuid:A1B2C3D4-E5F6-4789-8ABC-DEF012345678";
         return e;
       }(),
       ""},
      {"no key stored for the user", kOther, own(), no_key_here},
      {"no key stored, nothing else looked at", kOther,
       [] {
         // Both the wrapped key and the file id are invalid here, yet the missing account key is
         // what gets reported, so the key lookup comes first.
         auto e = own("!");
         e.file_id = "x";
         return e;
       }(),
       no_key_here},
      {"fileId not a UUID", kUser,
       [] {
         auto e = own();
         e.file_id = "x";
         return e;
       }(),
       "Invalid id"},
      {"fileId not a UUID, with a grant", kUser,
       [] {
         // The file id is checked with a grant as well, unlike the key id and wrapped key, which
         // the grant replaces.
         auto e = granted();
         e.file_id = "x";
         return e;
       }(),
       "Invalid id"},
      {"no grant and no wrapped key", kUser,
       [] {
         auto e = own();
         // An absent wrapped key has a message of its own, separate from one that is present but
         // does not decode.
         e.wrapped_file_key.reset();
         return e;
       }(),
       "Couldn't load this track's encryption details."},
      {"wrapped key not base64", kUser, own(std::string(kOwn) + "\n"), "Invalid file key"},
      {"wrapped key unpadded", kUser, own(kOwn.substr(0, 79)), "Invalid file key"},
      {"base64 is read before keyId", kUser,
       [] {
         // Two characters are not a full base64 group, and the key id is bad as well; the answer
         // names the file key.
         auto e = own("AA");
         e.key_id = "nope";
         return e;
       }(),
       "Invalid file key"},
      {"keyId not a UUID", kUser,
       [] {
         auto e = own();
         e.key_id = "nope";
         return e;
       }(),
       "Invalid id"},
      {"wrapped under an older key", kUser,
       [] {
         auto e = own();
         // The id parses but differs from the stored key's id. That is reported as an older key,
         // without relying on the box failing to open.
         e.key_id = kOther;
         return e;
       }(),
       "This track was encrypted with an older key and can't be played on this computer."},
      {"sealed for another file", kUser, own(kOwnOtherFile), no_key_here},
      {"box too short", kUser, own(short_box), no_key_here},
      {"grant for another key of the user", kUser, granted(kGrant, kOther),
       "This track changed since it was shared. It will play once the owner next opens Sonvex."},
      {"grant for another key, own key would open", kUser,
       [] {
         // The own fields here would open on their own, but a grant for another recipient key must
         // still end in the error. There is no fallback from a grant to the wrapped key.
         auto e = granted(kGrant, kOther);
         e.key_id = kKeyId;
         e.wrapped_file_key = std::string(kOwn);
         return e;
       }(),
       "This track changed since it was shared. It will play once the owner next opens Sonvex."},
      {"grant recipientKeyId not a UUID", kUser, granted(kGrant, "x"), "Invalid id"},
      {"grant not base64", kUser, granted("ST6C/HRG SlkmiBdi"), "Invalid key grant"},
      {"grant for another track", kUser, granted(kGrantOtherTrack), "Your encryption key isn't on this device."},
      {"grant of 91 bytes", kUser, granted(base64_encode(ByteView(*base64_decode_strict(kGrant)).first(91))),
       "Your encryption key isn't on this device."},
  };
  // The case name is streamed into each assertion, because the loop would otherwise not show which
  // row failed.
  for (const auto& c : cases) {
    auto r = resolve_file_key(id(c.user), id(kTrack), c.info);
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      // Both paths must yield the same 32 bytes, 0x50 to 0x6f, whether the key came from the own
      // box or from the grant.
      EXPECT_EQ(test::hex(r.value().span()), test::hex(range_bytes(0x50, 0x70))) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.message) << c.name;
    }
  }
  // The track id is bound too: the same boxes for another track do not open.
  EXPECT_EQ(resolve_file_key(id(kUser), id(kOther), own()).error(), no_key_here);
  // The grant is valid for kTrack and is refused for kOther, just as the own box is.
  EXPECT_EQ(resolve_file_key(id(kUser), id(kOther), granted()).error(), "Your encryption key isn't on this device.");
}

TEST(EncryptionInfoDecodingTest, Forms) {
  // The text is parsed as JSON first, so the inputs must be well-formed JSON and the errors
  // compared below come from decoding the struct.
  const auto decode = [](std::string_view text) { return app::decode_json<EncryptionInfo>(json::parse(text)); };
  // Both sizes are the largest their types can hold, 2^32 - 1 and 2^64 - 1, which would be altered
  // by a detour through a signed or floating-point type. The unknown field x is ignored.
  auto full = decode(R"({"keyId":"k","fileId":"f","wrappedFileKey":"w","chunkSize":4294967295,
                         "plaintextSize":18446744073709551615,"grant":{"wrappedKey":"g","recipientKeyId":"r"},"x":1})");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->chunk_size, 4294967295u);
  EXPECT_EQ(full->plaintext_size, 18446744073709551615u);
  EXPECT_EQ(full->grant->wrapped_key, "g");
  EXPECT_EQ(full->grant->recipient_key_id, "r");

  // Three optional fields are null and plaintextSize is left out altogether; both ways must come
  // out as an empty optional.
  auto bare = decode(R"({"keyId":"k","fileId":"f","wrappedFileKey":null,"chunkSize":null,"grant":null})");
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_FALSE(bare->wrapped_file_key || bare->chunk_size || bare->plaintext_size || bare->grant);

  // Arrays are read by position: key id, file id, wrapped key, chunk size, plaintext size, grant.
  // The nested grant may be an array too.
  auto arrays = decode(R"(["k","f",null,65536,0,["g","r"]])");
  ASSERT_TRUE(arrays.ok()) << arrays.error();
  EXPECT_EQ(arrays->chunk_size, 65536u);
  // Zero is a real value and must not be confused with an absent size; the comparison fails if the
  // optional is empty.
  EXPECT_EQ(arrays->plaintext_size, 0u);
  EXPECT_EQ(arrays->grant->recipient_key_id, "r");

  // The array form is stricter than the object form: all six places are required even when the
  // last would be null, and a seventh is refused, while an object may omit optional fields and
  // carry unknown ones. For the numbers, 4294967296 is one past the u32 maximum, and a fraction is
  // a wrong type while a negative integer is a wrong value.
  struct Case {
    const char* json;
    const char* reason;
  } refused[] = {
      {R"("x")", "invalid type: string \"x\", expected struct EncryptionInfo"},
      {R"(["k","f",null,null,null])", "invalid length 5, expected struct EncryptionInfo with 6 elements"},
      {R"(["k","f",null,null,null,null,1])", "invalid length 7, expected fewer elements in array"},
      {R"({"keyId":"k"})", "missing field `fileId`"},
      {R"({"fileId":"f"})", "missing field `keyId`"},
      {R"({"keyId":5,"fileId":"f"})", "invalid type: integer `5`, expected a string"},
      {R"({"keyId":"k","fileId":"f","chunkSize":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"keyId":"k","fileId":"f","chunkSize":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"keyId":"k","fileId":"f","plaintextSize":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"keyId":"k","fileId":"f","grant":5})", "invalid type: integer `5`, expected struct GrantInfo"},
      {R"({"keyId":"k","fileId":"f","grant":["g"]})", "invalid length 1, expected struct GrantInfo with 2 elements"},
      {R"({"keyId":"k","fileId":"f","grant":{"wrappedKey":"g"}})", "missing field `recipientKeyId`"},
      {R"({"keyId":"k","fileId":"f","grant":{"wrappedKey":"g","recipientKeyId":null}})",
       "invalid type: null, expected a string"},
  };
  for (const auto& c : refused) {
    auto r = decode(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error(), c.reason) << c.json;
  }
}

// Gives each test its own directory of real files, because opening a local source goes through the
// file system.
class OpenSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes running side by side out of each other's
    // directory.
    m_dir = fs::temp_directory_path() / ("sonvex-open-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a crashed run with the same process id may have left behind, since TearDown
    // would not have run then.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  fs::path write(ByteView b) {
    // The counter gives each call a new name, so a path returned earlier keeps its content when
    // the next case is written.
    const auto p = m_dir / ("f" + std::to_string(m_n++));
    // The stream closes when the function returns, so the bytes are flushed before the caller
    // opens the path. Binary mode keeps them unchanged.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return p;
  }

  fs::path m_dir;
  int m_n = 0;
};

// A 48-byte header: L = 32768, S = 100000, file id kFileId, prefix a0..a6.
Bytes header(std::uint32_t chunk = 32768, std::uint64_t size = 100000) {
  // Bytes 0 to 3 are the magic, byte 4 is the version and bytes 5 to 7 are zero. The cases that
  // change bytes 3, 4 and 6 aim at these three parts.
  Bytes h = {'S', 'V', 'X', 'E', 1, 0, 0, 0};
  // Numbers are big-endian: the chunk length fills bytes 8 to 11 and the plaintext size bytes 12
  // to 19. The file id then takes bytes 20 to 35 and the nonce prefix bytes 36 to 42.
  test::put_be(h, chunk, 4);
  test::put_be(h, size, 8);
  const auto f = id(kFileId);
  h.insert(h.end(), f.bytes.begin(), f.bytes.end());
  for (int i = 0; i < 7; ++i) h.push_back(static_cast<std::uint8_t>(0xa0 + i));
  // Five zero bytes fill 43 to 47 and bring the total to 8 + 4 + 8 + 16 + 7 + 5 = 48. Byte 45,
  // changed in one case, lies here.
  h.insert(h.end(), 5, 0);
  return h;
}

// Takes the bytes by value, so the caller's header is left as it was. The index must lie inside
// the buffer.
Bytes with(Bytes b, std::size_t at, std::uint8_t v) {
  b[at] = v;
  return b;
}

TEST_F(OpenSourceTest, HeaderChecks) {
  const std::string bad_format = "This encrypted file is damaged or in an unknown format.";
  const std::string mismatch = "This encrypted file doesn't match its track.";
  using U32 = std::optional<std::uint32_t>;
  using U64 = std::optional<std::uint64_t>;
  // The limits are tested from both sides: chunk lengths 4096 and 4194304 open while 4095 and
  // 4194305 do not, and a plaintext size of 2^63 - 1 opens while 2^63 does not. An empty optional
  // means the details gave no value, so that comparison is skipped.
  struct Case {
    const char* name;
    Bytes file;
    std::string file_id;
    U32 chunk_size;
    U64 plaintext_size;
    // Format errors come before mismatches: a header with chunk length 4095 and the wrong file id
    // reports the bad format.
    std::string message;  // empty: opens
  } cases[] = {
      {"valid, details agree", header(), std::string(kFileId), 32768, 100000, ""},
      {"valid, details absent", header(), std::string(kFileId), {}, {}, ""},
      {"more than the header", [] { auto h = header(); h.resize(5000, 7); return h; }(), std::string(kFileId), {}, {}, ""},
      {"chunk length 4096", header(4096), std::string(kFileId), 4096, {}, ""},
      {"chunk length 4194304", header(4194304), std::string(kFileId), {}, {}, ""},
      {"plaintext size 2^63 - 1", header(32768, (1ull << 63) - 1), std::string(kFileId), {}, {}, ""},
      {"47 bytes", [] { auto h = header(); h.pop_back(); return h; }(), std::string(kFileId), {}, {}, bad_format},
      {"empty file", {}, std::string(kFileId), {}, {}, bad_format},
      {"magic", with(header(), 3, 'F'), std::string(kFileId), {}, {}, bad_format},
      {"version 2", with(header(), 4, 2), std::string(kFileId), {}, {}, bad_format},
      {"byte 6 not zero", with(header(), 6, 1), std::string(kFileId), {}, {}, bad_format},
      {"byte 45 not zero", with(header(), 45, 1), std::string(kFileId), {}, {}, bad_format},
      {"chunk length 4095", header(4095), std::string(kFileId), {}, {}, bad_format},
      {"chunk length 4194305", header(4194305), std::string(kFileId), {}, {}, bad_format},
      {"plaintext size 2^63", header(32768, 1ull << 63), std::string(kFileId), {}, {}, bad_format},
      {"bad format before mismatch", header(4095), std::string(kOther), {}, {}, bad_format},
      {"another file id", header(), std::string(kOther), {}, {}, mismatch},
      {"chunkSize 65536 against 32768", header(), std::string(kFileId), 65536, {}, mismatch},
      {"plaintextSize differs", header(), std::string(kFileId), {}, 99999, mismatch},
  };
  for (const auto& c : cases) {
    const auto path = write(c.file);
    // Most of the valid files end after the header although it announces 100000 bytes, and they
    // still open. Opening therefore neither compares the file length with the announced size nor
    // tries the key on any data.
    auto r = open_encrypted_source(playback::TrackSource::local(path), Key32(), id(kTrack), id(c.file_id),
                                   c.chunk_size, c.plaintext_size, "audio/flac");
    if (c.message.empty()) {
      ASSERT_TRUE(std::holds_alternative<playback::SessionPtr>(r))
          << c.name << ": " << std::get<playback::PlaybackError>(r).text();
    } else {
      ASSERT_TRUE(std::holds_alternative<playback::PlaybackError>(r)) << c.name;
      EXPECT_EQ(std::get<playback::PlaybackError>(r).text(), c.message) << c.name;
    }
  }
  auto missing = open_encrypted_source(playback::TrackSource::local(m_dir / "missing"), Key32(), id(kTrack),
                                       id(kFileId), {}, {}, "audio/flac");
  // A file that cannot be opened passes on the system's own error text, unlike one that is too
  // short, which counts as a bad format.
  EXPECT_EQ(std::get<playback::PlaybackError>(missing).text(), "No such file or directory (os error 2)");
}

TEST_F(OpenSourceTest, SessionHoldsTheCheckedDetails) {
  Bytes file = header(32768, 100000);
  // The file is 200 bytes long while its header announces 100000, so the test can tell which of
  // the two the session reports.
  file.resize(200, 0x33);
  const auto path = write(file);
  Key32 key;
  // A single marked byte is enough to show that the caller's key reaches the session.
  key[0] = 0x42;
  auto r = open_encrypted_source(playback::TrackSource::local(path), key, id(kTrack), id(kFileId), {}, 100000,
                                 "audio/wav");
  ASSERT_TRUE(std::holds_alternative<playback::SessionPtr>(r));
  const auto& s = *std::get<playback::SessionPtr>(r);
  // The total is the plaintext size from the header, not the 200 bytes on disk.
  EXPECT_EQ(s.total(), 100000u);
  EXPECT_EQ(s.content_type(), "audio/wav");
  EXPECT_FALSE(s.source().is_remote());
  EXPECT_EQ(s.source().path(), path);
  // Opening puts nothing in the cache, even though it has already read the header.
  EXPECT_EQ(s.cache().size(), 0u);
  ASSERT_TRUE(s.encryption());
  const auto& enc = *s.encryption();
  EXPECT_EQ(enc.file_key[0], 0x42);
  EXPECT_EQ(enc.track_id, id(kTrack));
  EXPECT_EQ(enc.file_id, id(kFileId));
  // The header is kept byte for byte next to its parsed fields, and without the 152 bytes that
  // follow it in the file.
  EXPECT_EQ(Bytes(enc.header.bytes.begin(), enc.header.bytes.end()), Bytes(file.begin(), file.begin() + 48));
  EXPECT_EQ(enc.header.chunk_length, 32768u);
  EXPECT_EQ(enc.header.plaintext_size, 100000u);
  EXPECT_EQ(test::hex(enc.header.nonce_prefix), "a0a1a2a3a4a5a6");

  // An empty track: total 0.
  auto empty = open_encrypted_source(playback::TrackSource::local(write(header(65536, 0))), key, id(kTrack),
                                     id(kFileId), 65536, 0, "audio/mpeg");
  ASSERT_TRUE(std::holds_alternative<playback::SessionPtr>(empty));
  // Zero is accepted in both places: the header announces 0 bytes and the details agree, so the
  // track opens as empty.
  EXPECT_EQ(std::get<playback::SessionPtr>(empty)->total(), 0u);
}

TEST_F(OpenSourceTest, RemoteHeaderIsOneRangedRequest) {
  // The 1000 extra bytes make the body longer than the header, so a request for the whole file
  // would differ from one for the header.
  const std::string file = test::as_text(header()) + std::string(1000, 'x');
  // The handler holds file by reference, so file must be declared before the server and outlive
  // it.
  test::LoopbackHttpServer srv([&](const auto& r) { return test::range_answer(file, r); });
  auto r = open_encrypted_source(playback::TrackSource::remote(srv.url("/t?sig=1")), Key32(), id(kTrack), id(kFileId),
                                 32768, 100000, "audio/mpeg");
  ASSERT_TRUE(std::holds_alternative<playback::SessionPtr>(r));
  ASSERT_EQ(srv.requests().size(), 1u);
  // HTTP ranges include both ends, so 0-47 asks for exactly the 48 header bytes.
  EXPECT_EQ(srv.requests()[0].header("range"), "bytes=0-47");
  test::LoopbackHttpServer denied([](const auto&) { return test::LoopbackHttpServer::answer(403, "no"); });
  auto d = open_encrypted_source(playback::TrackSource::remote(denied.url("/t?sig=1")), Key32(), id(kTrack),
                                 id(kFileId), {}, {}, "audio/mpeg");
  // A refused download reports the status code and not a damaged format, so the body "no" is not
  // taken for a header that is too short.
  EXPECT_EQ(std::get<playback::PlaybackError>(d).text(), "Couldn't download the track: status code 403");
}

}  // namespace
