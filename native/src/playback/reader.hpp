#pragma once
// Reading a session's plaintext in byte ranges.
//
// An encrypted track file is read chunk by chunk (layout in e2ee/track_file.hpp):
//
//   byte 0        48                48+(L+16)          48+h(L+16)            48+f(L+16)
//   | header (48) | chunk 0 (L+16)  | chunk 1 | ...    | chunk h | ... | f-1 |
//                                                      '--- one batch: a single fetch ---'
//
// A read takes the chunk holding its position from the session's cache, or
// fetches it together with the chunks after it: up to 16 in all from a
// remote source (one ranged request); from a local file, those of the chunks
// after it that the read needs and the cache misses, in one read, within
// the same bound. Each fetched chunk is decrypted, checked and cached. A
// local file is opened once per session and read with pread. The cache's
// lock is never held while fetching or decrypting, so two readers missing
// the same chunk both fetch it and the second insertion replaces the first.

#include <chrono>
#include <cstdint>
#include <vector>

#include "common/secure.hpp"
#include "playback/error.hpp"
#include "playback/session.hpp"

namespace sonvex::playback {

inline constexpr std::uint64_t kRemoteBatchChunks = 16;
// A batch also holds at most the plaintext of 16 chunks of this program's
// length (1 MiB), but at least one chunk: a header claiming 4 MiB chunks
// cannot make one fetch bring in 64 MiB.
inline constexpr std::uint64_t kRemoteBatchPlainBytes = kRemoteBatchChunks * 65536;

// Chunks per remote batch for a chunk length: 16 for 64 KiB and shorter,
// fewer for longer chunks, 1 from 1 MiB on.
std::uint64_t remote_batch_chunks(std::uint32_t chunk_length);
inline constexpr std::chrono::seconds kRemoteFetchTimeout{60};
inline constexpr int kRemoteMaxRedirects = 5;

// Up to `length` raw bytes of the source from `offset`; fewer where the file
// or the answer ends, which is no error.
//
// Remote: one GET with "Range: bytes=<offset>-<offset+length-1>" and a 60 s
// limit for the whole exchange; http and https only, redirects too. A
// transport failure, an error status, or an answer that is not the range
// asked for (anything but a 206 whose Content-Range starts at `offset`, or
// at offset 0 a 200) is a Download error, and so is a body broken off.
// Local: opened as the source's check says (TrackSource::open_local), read;
// every failure is an Io error.
PlaybackResult<Bytes> fetch_source_range(const TrackSource& source, std::uint64_t offset, std::uint64_t length);
// The same, and the length of the whole source where it is told: the local
// file's, or what a remote answer says (the total of its Content-Range, or
// the Content-Length of a whole file); none otherwise.
PlaybackResult<Bytes> fetch_source_range(const TrackSource& source, std::uint64_t offset, std::uint64_t length,
                                         std::optional<std::uint64_t>& source_length);

// Up to `length` plaintext bytes from `offset`: for an encrypted session as
// many as remain before its total, for a plain one what the source gives.
// Encrypted reads fail with Truncated when the fetched bytes end inside a
// chunk and Integrity when a chunk fails its tag; the chunks of the batch
// before the failing one stay cached, and no plaintext of a failed chunk is
// returned.
PlaybackResult<Bytes> read_plain_range(const PlaybackSession& session, std::uint64_t offset, std::uint64_t length);

// A run of plaintext held by a shared chunk: bytes handed on without a copy.
struct PlainSlice {
  PlainChunk chunk;
  std::size_t offset = 0;
  std::size_t length = 0;
  ByteView bytes() const { return ByteView(*chunk).subspan(offset, length); }
};
using PlainSlices = std::vector<PlainSlice>;

// What read_plain_range gives, as shares of the chunks that hold it (for a
// plain session, one buffer of the bytes read); the same bytes and failures.
// A local source is read through the session's descriptor (one read per
// run of missed chunks), each chunk decrypted in place in a reused buffer
// by a reused opener.
PlaybackResult<PlainSlices> read_plain_slices(const PlaybackSession& session, std::uint64_t offset,
                                              std::uint64_t length);

}  // namespace sonvex::playback
