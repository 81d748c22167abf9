#pragma once
// A playback session: one track opened for reading. It says where the bytes
// are, how to decrypt them when the track is an encrypted track file, what
// content type to announce, and keeps a cache of decrypted chunks. Holders
// share it by reference counting; nothing in it changes after creation but
// the cache's contents, and the file key is wiped when the last holder lets go.

#include <atomic>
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
#include "common/result.hpp"
#include "e2ee/track_file.hpp"
#include "platform/file_system.hpp"

namespace sonvex::playback {

// How a local source is opened: which links may be followed on its path,
// and, when it was checked before (a synced original against the record of
// its import), the file it must be. Every open of the source is checked
// through the descriptor it opened (fstat), never through its path again.
struct LocalFileCheck {
  platform::Links links = platform::Links::NoFollow;
  std::optional<platform::FileInfo> identity;  // device, inode and size
  // The failure when the file opened is another one, or has another size.
  std::string changed_text = "This track's file has moved or changed.";
};

// Where a track's bytes are read from: a URL read with HTTP range requests,
// or a file on this computer.
class TrackSource {
 public:
  static TrackSource remote(std::string url) { return TrackSource(std::move(url)); }
  static TrackSource local(std::filesystem::path path, LocalFileCheck check = {}) {
    return TrackSource(Local{std::move(path), std::move(check)});
  }

  bool is_remote() const { return std::holds_alternative<std::string>(m_where); }
  // Only for a remote source.
  const std::string& url() const { return std::get<std::string>(m_where); }
  // Only for a local source.
  const std::filesystem::path& path() const { return std::get<Local>(m_where).path; }
  const LocalFileCheck& check() const { return std::get<Local>(m_where).check; }

  // A local source opened as its check says, with what fstat tells of it;
  // `pinned`, when given, is the file it must be as well. Fails with the I/O
  // error text, or the check's text for another file.
  struct Opened {
    platform::RandomAccessFile file;
    platform::FileInfo info;
  };
  Result<Opened> open_local(const std::optional<platform::FileInfo>& pinned = std::nullopt) const;

 private:
  struct Local {
    std::filesystem::path path;
    LocalFileCheck check;
  };
  explicit TrackSource(std::string url) : m_where(std::move(url)) {}
  explicit TrackSource(Local local) : m_where(std::move(local)) {}
  std::variant<Local, std::string> m_where;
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

// Buffers for chunks, shared by every session of the process. A chunk's
// buffer comes back here when its last share goes (an eviction, the end of
// an answer) and is handed out again instead of a new allocation: the 64 KiB
// buffers of playback would otherwise be allocated, faulted in and given
// back to the system for every chunk decrypted. At most kKept buffers wait
// here; the bytes a buffer is handed out with are left over from its last
// use, for callers that overwrite them at once.
class ChunkBuffers {
 public:
  static constexpr std::size_t kKept = 48;
  // Buffers larger than this (chunks of hostile lengths) are not kept.
  static constexpr std::size_t kLargestKept = 65536 + 64;

  static ChunkBuffers& shared();

  // A buffer of exactly `size` bytes.
  std::unique_ptr<Bytes> take(std::size_t size);
  // `buffer` as a chunk; it comes back here when the last share goes.
  PlainChunk share(std::unique_ptr<Bytes> buffer);
  void give_back(std::unique_ptr<Bytes> buffer);

  std::size_t kept() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<Bytes>> m_free;
};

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

  // The local source, opened on first use and kept open while the session
  // is in use: every read of the track is a pread of the same descriptor. An
  // open that fails is tried again by the next call. Every open after the
  // first must find the same file (device, inode and size) as the first,
  // which may be handed over at creation (adopt_local_file). Only for a
  // local source.
  Result<std::shared_ptr<const platform::RandomAccessFile>> local_file() const;
  // The file that was opened and checked to create the session: its reads
  // go through it, and a later open must find the same file.
  void adopt_local_file(TrackSource::Opened opened) const;

  // A keyed opener of this session's chunks (encrypted sessions only), taken
  // for one batch and handed back after it, so that the key is expanded once
  // per reader rather than once per chunk. BadFormat for a header that is
  // not acceptable.
  std::variant<std::unique_ptr<e2ee::TrackChunkOpener>, e2ee::E2eeError> take_opener() const;
  void give_back_opener(std::unique_ptr<e2ee::TrackChunkOpener> opener) const;

  // Whether the session keeps a descriptor or keyed openers for its next
  // reads; release_idle lets them go (a read in progress keeps its own), so
  // that sessions nobody reads hold no descriptors: the next read opens
  // again. The session table calls it for sessions idle for a while.
  bool holds_resources() const { return m_holding.load(std::memory_order_acquire); }
  void release_idle() const;

 private:
  static constexpr std::size_t kOpenersKept = 4;
  mutable std::mutex m_file_mutex;
  mutable std::shared_ptr<const platform::RandomAccessFile> m_file;
  mutable std::optional<platform::FileInfo> m_file_identity;  // of the first file opened
  mutable std::mutex m_openers_mutex;
  mutable std::vector<std::unique_ptr<e2ee::TrackChunkOpener>> m_openers;
  mutable std::atomic<bool> m_holding{false};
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
