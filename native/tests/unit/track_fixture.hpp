/*
 * Splits a plaintext into chunks, seals each one under a fixed key and appends them to a header,
 * giving a complete file in memory. The key, ids and plaintext stay beside it, so a test can open
 * the file and compare the result. Nothing is random, so equal arguments give equal bytes. The
 * range helper then serves such data whole or in slices.
 */
#pragma once
// Encrypted track files of any chunk length for reader tests, built from the
// byte layout with the known-answer-tested sealing primitive, and an answer
// builder for a loopback server that honours "Range: bytes=a-b".

#include <cstdint>
#include <optional>
#include <string>

#include "common/secure.hpp"
#include "common/uuid.hpp"
#include "e2ee/crypto.hpp"
#include "e2ee/track_file.hpp"
#include "loopback_http.hpp"

namespace sonvex::test {

// The pattern repeats every 251 bytes, a prime, so chunks of a power-of-two length start at
// different points in it and a misplaced chunk shows. With seed 7 it begins 7, 38, 69.
inline Bytes patterned(std::size_t size, std::uint32_t seed = 7) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 31 + seed) % 251);
  return b;
}

struct TrackFixture {
  Key32 key;
  Uuid track_id;
  Uuid file_id;
  std::uint32_t chunk_length = 0;
  Bytes plaintext;
  Bytes file;  // header ‖ chunks

  e2ee::TrackHeaderView header() const { return e2ee::TrackHeaderView(file.data(), e2ee::kTrackHeaderSize); }
};

// Most significant byte first: the value 0x0102 in 4 bytes becomes 00 00 01 02.
inline void put_be(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline TrackFixture make_track(Bytes plaintext, std::uint32_t chunk_length,
                               std::string_view track = "7c9e6679-7425-40de-944b-e07fc1f90ae7",
                               std::string_view file_id = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f1") {
  TrackFixture t;
  for (std::size_t i = 0; i < 32; ++i) t.key[i] = static_cast<std::uint8_t>(0x50 + i);
  t.track_id = *Uuid::parse(track);
  t.file_id = *Uuid::parse(file_id);
  t.chunk_length = chunk_length;
  t.plaintext = std::move(plaintext);
  const std::uint64_t s = t.plaintext.size();
  Bytes& f = t.file;
  // The header fields must follow in this order: 8 bytes here, then 4, 8, 16, 7 and 5 zeros, 48 in
  // all.
  f = {'S', 'V', 'X', 'E', 1, 0, 0, 0};
  put_be(f, chunk_length, 4);
  put_be(f, s, 8);
  f.insert(f.end(), t.file_id.bytes.begin(), t.file_id.bytes.end());
  const Bytes prefix = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6};
  f.insert(f.end(), prefix.begin(), prefix.end());
  f.insert(f.end(), 5, 0);
  // Every chunk authenticates the whole header plus the track id. The id isn't stored in the file,
  // so opening it under another track fails.
  Bytes aad(f.begin(), f.end());
  aad.insert(aad.end(), t.track_id.bytes.begin(), t.track_id.bytes.end());
  // Rounds up, with at least one chunk: 10 bytes in chunks of 4 give 3, and an empty plaintext
  // still gets one sealed chunk. chunk_length must not be zero.
  const std::uint64_t n = std::max<std::uint64_t>((s + chunk_length - 1) / chunk_length, 1);
  for (std::uint64_t i = 0; i < n; ++i) {
    std::array<std::uint8_t, 12> nonce{};
    std::copy(prefix.begin(), prefix.end(), nonce.begin());
    // The nonce is the 7-byte prefix, the chunk index in 4 bytes, then a last-chunk flag. The
    // third of three chunks ends in 00 00 00 02 01, so a file cut at a chunk boundary doesn't
    // verify as complete.
    for (int k = 0; k < 4; ++k) nonce[7 + k] = static_cast<std::uint8_t>(i >> (8 * (3 - k)));
    nonce[11] = i == n - 1 ? 1 : 0;
    const std::uint64_t from = i * chunk_length;
    // The last chunk may be short: 10 bytes in chunks of 4 leave 2 at offset 8.
    const std::uint64_t len = std::min<std::uint64_t>(chunk_length, s - from);
    Bytes sealed = e2ee::detail::aes_gcm_seal_with_nonce(t.key, nonce, ByteView(t.plaintext).subspan(from, len), aad);
    f.insert(f.end(), sealed.begin() + 12, sealed.end());  // without the nonce
  }
  return t;
}

// The answer of a server holding `data` to a request with or without a
// Range of the form bytes=a-b; nothing else is needed by the reader.
inline std::string range_answer(const std::string& data, const LoopbackHttpServer::Request& r) {
  auto range = r.header("range");
  if (!range) return LoopbackHttpServer::answer(200, data);
  const auto eq = range->find('='), dash = range->find('-');
  // Both ends must be given: an open range such as bytes=5- makes the second stoull throw.
  const std::uint64_t first = std::stoull(range->substr(eq + 1, dash - eq - 1));
  std::uint64_t last = std::stoull(range->substr(dash + 1));
  // Empty data always ends here, so size() - 1 below can't wrap around.
  if (first >= data.size()) return LoopbackHttpServer::answer(416, "", "Content-Range: bytes */" + std::to_string(data.size()) + "\r\n");
  // An end past the data is clamped: bytes=8-20 of 10 bytes answers 8-9/10 with 2 bytes.
  last = std::min<std::uint64_t>(last, data.size() - 1);
  return LoopbackHttpServer::answer(206, std::string_view(data).substr(first, last - first + 1),
                                    "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                        std::to_string(data.size()) + "\r\n");
}

inline std::string as_text(ByteView b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

}  // namespace sonvex::test
