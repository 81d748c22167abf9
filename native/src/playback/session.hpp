#pragma once
// A playback session: one track opened for reading. It says where the bytes
// are, how to decrypt them when the track is an encrypted track file, what
// content type to announce, and keeps a cache of decrypted chunks. Holders
// share it by reference counting; nothing in it changes after creation but
// the cache's contents, and the file key is wiped when the last holder lets go.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/secure.hpp"
#include "common/uuid.hpp"
#include "e2ee/track_file.hpp"

namespace sonvex::playback {

// Where a track's bytes are read from: a URL read with HTTP range requests,
// or a file on this computer.
class TrackSource {
 public:
  static TrackSource remote(std::string url) { return TrackSource(std::move(url)); }
  static TrackSource local(std::filesystem::path path) { return TrackSource(std::move(path)); }

  bool is_remote() const { return std::holds_alternative<std::string>(m_where); }
  // Only for a remote source.
  const std::string& url() const { return std::get<std::string>(m_where); }
  // Only for a local source.
  const std::filesystem::path& path() const { return std::get<std::filesystem::path>(m_where); }

 private:
  explicit TrackSource(std::string url) : m_where(std::move(url)) {}
  explicit TrackSource(std::filesystem::path path) : m_where(std::move(path)) {}
  std::variant<std::filesystem::path, std::string> m_where;
};

// The checked decryption details of an encrypted track file. The header holds
// the 48 bytes exactly as read (part of every chunk's associated data), the
// chunk length, the plaintext size, the file id and the nonce prefix.
struct EncryptedSource {
  Key32 file_key;  // wiped when the record is destroyed
  Uuid track_id;   // the other part of every chunk's associated data
  Uuid file_id;
  e2ee::EncryptedTrackHeader header;
};

// A decrypted chunk, shared between the cache and the readers copying from
// it, so that an eviction never takes bytes away from a reader.
using PlainChunk = std::shared_ptr<const Bytes>;

// Decrypted chunks of one session, at most 96. A chunk's place in the queue
// is set by its first insertion; lookups and repeated insertions do not move
// it, and the earliest inserted chunk is evicted first. Every operation takes
// the cache's own lock for its duration only; no caller holds it across
// fetching or decryption.
class ChunkCache {
 public:
  static constexpr std::size_t kCapacity = 96;

  // A share of the chunk, or null.
  PlainChunk lookup(std::uint64_t index) const;
  // Adds the chunk at the back of the queue and evicts from the front while
  // more than kCapacity are held; an index already held has its chunk
  // replaced in place.
  void insert(std::uint64_t index, PlainChunk chunk);

  // Bookkeeping, for bounding what all sessions hold together. Dropping
  // chunks never changes what is served: a later read decrypts them again.
  std::size_t size() const;
  std::uint64_t bytes_held() const;            // plaintext bytes of the chunks held
  std::vector<std::uint64_t> insertion_order() const;  // front first
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<std::uint64_t, PlainChunk> m_chunks;
  std::deque<std::uint64_t> m_order;
  std::uint64_t m_bytes = 0;
};

class PlaybackSession {
 public:
  using Clock = std::chrono::steady_clock;

  // `total` is the number of plaintext bytes served: the plaintext size from
  // the header for an encrypted source, the file's length for a plain one.
  PlaybackSession(std::optional<EncryptedSource> encryption, std::string content_type, TrackSource source,
                  std::uint64_t total, Clock::time_point created = Clock::now())
      : m_encryption(std::move(encryption)),
        m_content_type(std::move(content_type)),
        m_source(std::move(source)),
        m_created(created),
        m_total(total) {}
  PlaybackSession(const PlaybackSession&) = delete;
  PlaybackSession& operator=(const PlaybackSession&) = delete;

  // Absent for a plain source.
  const std::optional<EncryptedSource>& encryption() const { return m_encryption; }
  const std::string& content_type() const { return m_content_type; }
  const TrackSource& source() const { return m_source; }
  Clock::time_point created() const { return m_created; }
  std::uint64_t total() const { return m_total; }
  ChunkCache& cache() const { return m_cache; }

 private:
  const std::optional<EncryptedSource> m_encryption;
  const std::string m_content_type;
  const TrackSource m_source;
  const Clock::time_point m_created;
  const std::uint64_t m_total;
  mutable ChunkCache m_cache;  // empty at creation; has a lock of its own
};

using SessionPtr = std::shared_ptr<PlaybackSession>;

// The names the playback server's side of the code knows these by.
using PlaybackSource = TrackSource;
using EncryptionState = EncryptedSource;

}  // namespace sonvex::playback
