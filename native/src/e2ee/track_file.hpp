#pragma once
// The encrypted track file: a 48-byte header, then the plaintext in chunks,
// each sealed on its own with AES-256-GCM so that any byte range can be read
// and checked without the rest of the file.
//
// Header (multi-byte numbers big-endian):
//
//    0      4      5        8        12              20          36       43      48
//    +------+------+--------+--------+---------------+-----------+--------+-------+
//    | SVXE | 0x01 | 000000 | L (u32)| S (u64)       | file id   | nonce  | 00×5  |
//    |      | ver. | rsvd   | chunk  | plaintext size| (16, RFC  | prefix | rsvd  |
//    |      |      |        | length |               | 4122 order| (7)    |       |
//    +------+------+--------+--------+---------------+-----------+--------+-------+
//
// File:  header ‖ chunk 0 ‖ chunk 1 ‖ … ‖ chunk n−1, nothing after.
//   n = max(⌈S / L⌉, 1)            (an empty plaintext still has one chunk)
//   p(i) = min(L, S − i·L)         plaintext bytes of chunk i
//   chunk i = ciphertext (p(i)) ‖ tag (16), starting at 48 + i·(L + 16)
//   file size = 48 + S + 16·n
//
// Per chunk:
//   nonce (12) = nonce prefix (7) ‖ i as u32 big-endian (low 32 bits) ‖ last (1: i = n−1, else 0)
//   aad  (64)  = the 48 header bytes as stored ‖ track id (16, RFC 4122 order)
// The track id is not in the file: the same id must be given to read it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "common/secure.hpp"
#include "common/uuid.hpp"
#include "e2ee/error.hpp"

namespace sonvex::e2ee {

inline constexpr std::size_t kTrackHeaderSize = 48;
inline constexpr std::uint32_t kTrackChunkSize = 65536;  // what this program writes
inline constexpr std::size_t kTrackTagSize = 16;
inline constexpr std::size_t kTrackNoncePrefixSize = 7;
inline constexpr std::uint8_t kTrackFormatVersion = 1;
inline constexpr std::uint32_t kTrackMinChunkLength = 4096;
inline constexpr std::uint32_t kTrackMaxChunkLength = 4194304;
inline constexpr std::uint64_t kTrackMaxPlaintextSize = (std::uint64_t{1} << 63) - 1;

using TrackHeaderBytes = std::array<std::uint8_t, kTrackHeaderSize>;
using TrackHeaderView = std::span<const std::uint8_t, kTrackHeaderSize>;

// A header that passed acceptance, with its fields read out.
struct EncryptedTrackHeader {
  TrackHeaderBytes bytes{};  // exactly as stored: the chunks' associated data
  std::uint32_t chunk_length = 0;
  std::uint64_t plaintext_size = 0;
  Uuid file_id;
  std::array<std::uint8_t, kTrackNoncePrefixSize> nonce_prefix{};

  std::uint64_t chunk_count() const;
  // p(i); 0 for an index past the last chunk.
  std::uint64_t chunk_plain_length(std::uint64_t index) const;
  std::uint64_t chunk_offset(std::uint64_t index) const;
  std::uint64_t file_size() const;
};

// Chunk count and file size of a plaintext of `plaintext_size` bytes written
// with chunk length `chunk_length`.
std::uint64_t track_chunk_count(std::uint64_t plaintext_size, std::uint32_t chunk_length = kTrackChunkSize);
std::uint64_t encrypted_track_size(std::uint64_t plaintext_size, std::uint32_t chunk_length = kTrackChunkSize);

// Header acceptance: the bytes read from offset 0 (48 or fewer; more are
// ignored). BadFormat when fewer than 48, wrong magic or version, a non-zero
// reserved byte, a chunk length outside 4096..4194304 or a size of 2^63 or more.
std::variant<EncryptedTrackHeader, E2eeError> parse_track_header(ByteView first_bytes);

// An accepted header against the track's details: the file id must match, the
// chunk length and plaintext size too where the track states them. Mismatch
// otherwise; nothing when they agree.
std::optional<E2eeError> check_track_header(const EncryptedTrackHeader& header, const Uuid& file_id,
                                            std::optional<std::uint32_t> chunk_size,
                                            std::optional<std::uint64_t> plaintext_size);

// Opens chunk `index` of the file whose header is `header`. `ciphertext` is
// what is available from the chunk's start (it may run on into later chunks).
// Truncated for an index past the last chunk or fewer than p(i) + 16 bytes,
// Integrity for a tag that does not verify, BadFormat for a header that is not
// acceptable. Safe on any thread; nothing is kept between calls.
std::variant<Bytes, E2eeError> decrypt_track_chunk(const Key32& file_key, TrackHeaderView header,
                                                   const Uuid& track_id, std::uint64_t index, ByteView ciphertext);
// The same into `out` (at least p(i) bytes), answering p(i). On failure `out`
// holds no plaintext: whatever was decrypted is overwritten with zeros.
std::variant<std::size_t, E2eeError> decrypt_track_chunk_into(const Key32& file_key, TrackHeaderView header,
                                                              const Uuid& track_id, std::uint64_t index,
                                                              ByteView ciphertext, std::span<std::uint8_t> out);

// Opens the chunks of one track file under one keyed context: the header is
// checked, the associated data built and the key expanded once, then each
// chunk costs only its own nonce and tag. The same results and failures as
// decrypt_track_chunk_into. One thread at a time; the key schedule is wiped
// with the object.
class TrackChunkOpener {
 public:
  // BadFormat for a header that is not acceptable.
  static std::variant<TrackChunkOpener, E2eeError> create(const Key32& file_key, TrackHeaderView header,
                                                          const Uuid& track_id);
  TrackChunkOpener(TrackChunkOpener&&) noexcept;
  TrackChunkOpener& operator=(TrackChunkOpener&&) noexcept;
  ~TrackChunkOpener();

  const EncryptedTrackHeader& header() const { return m_header; }
  std::variant<std::size_t, E2eeError> open_into(std::uint64_t index, ByteView ciphertext,
                                                 std::span<std::uint8_t> out);

 private:
  struct Context;
  TrackChunkOpener(EncryptedTrackHeader header, std::unique_ptr<Context> ctx);
  EncryptedTrackHeader m_header;
  std::unique_ptr<Context> m_ctx;
};

// What the writer hands back besides the file. The file key exists only here;
// the caller seals it.
struct EncryptedTrackFileInfo {
  Key32 file_key;
  Uuid file_id;
  TrackHeaderBytes header{};
  std::uint64_t plaintext_size = 0;
  std::uint32_t chunk_size = kTrackChunkSize;
  std::array<std::uint8_t, kTrackNoncePrefixSize> nonce_prefix{};
};

// Encrypts the first S bytes of `source` (S: its length when the call starts)
// into `output` (created, or emptied) under a fresh file key, file id and nonce
// prefix. Streams: memory is one 2 MiB buffer, whatever the length; the
// file is read, sealed and written 512 KiB of output at a time by the
// calling thread and a second one side by side, each batch at its own
// offset of the output. Io for any file failure,
// Truncated when the source turns out shorter than S. After a failure the
// output may hold a partial file; deleting it is the caller's business.
std::variant<EncryptedTrackFileInfo, E2eeError> encrypt_track_file(const std::filesystem::path& source,
                                                                   const std::filesystem::path& output,
                                                                   const Uuid& track_id);

namespace detail {
// The writer with its random values given (`info`'s key, file id and nonce
// prefix) and the length already taken, for known-answer tests only.
std::variant<EncryptedTrackFileInfo, E2eeError> encrypt_track_file_with(
    const std::filesystem::path& source, const std::filesystem::path& output, const Uuid& track_id,
    std::uintmax_t size, EncryptedTrackFileInfo info);
}  // namespace detail

}  // namespace sonvex::e2ee
