/*
 * Opens a track's source, lends out keyed openers and pooled buffers, and caches decrypted chunks.
 * A buffer goes round in a circle: take, fill, share, cache and readers, then back to the pool
 * when the last share goes. The session's descriptor and openers are made on demand and can be
 * dropped by release_idle at any time, since the next read makes them anew. The pinned file
 * identity outlives such a release, so reopening cannot switch files. The pool, the cache, the
 * descriptor and the openers have separate mutexes.
 */
#include "playback/session.hpp"

#include "playback/error.hpp"

#include <algorithm>

namespace sonvex::playback {

std::string PlaybackError::text() const {
  if (const auto* e = std::get_if<e2ee::E2eeError>(&m_v)) return e->text();
  if (const auto* e = std::get_if<platform::IoError>(&m_v)) return e->text();
  return std::string(kDownloadErrorPrefix) + std::get<Download>(m_v).description;
}

ChunkBuffers& ChunkBuffers::shared() {
  // Never destroyed: chunks may still come back while the process exits.
  static ChunkBuffers* buffers = new ChunkBuffers;
  return *buffers;
}

std::unique_ptr<Bytes> ChunkBuffers::take(std::size_t size) {
  std::unique_ptr<Bytes> b;
  {
    std::lock_guard lock(m_mutex);
    if (!m_free.empty()) {
      b = std::move(m_free.back());
      m_free.pop_back();
    }
  }
  // A reused buffer normally has room already, since new ones reserve at least 65600 bytes. A
  // request for 70000 bytes reserves that much, and give_back later refuses the buffer for its
  // capacity.
  if (!b || b->capacity() < size) {
    // Room for a stored chunk with its tag too, so that one buffer serves
    // both the ciphertext read and the plaintext.
    b = std::make_unique<Bytes>();
    b->reserve(std::max(size, kLargestKept));
  }
  b->resize(size);  // only a grown buffer fills the new bytes
  return b;
}

PlainChunk ChunkBuffers::share(std::unique_ptr<Bytes> buffer) {
  Bytes* raw = buffer.release();
  // The deleter holds a bare pointer to this pool, so the pool must outlive its chunks. The
  // const_cast is sound because take created the bytes as non-const.
  return PlainChunk(raw, [this](const Bytes* b) { give_back(std::unique_ptr<Bytes>(const_cast<Bytes*>(b))); });
}

void ChunkBuffers::give_back(std::unique_ptr<Bytes> buffer) {
  if (!buffer || buffer->capacity() > kLargestKept) return;
  std::lock_guard lock(m_mutex);
  // A buffer that finds 48 waiting is freed with the parameter, so the pool keeps about 3 MiB at
  // most.
  if (m_free.size() < kKept) m_free.push_back(std::move(buffer));
}

std::size_t ChunkBuffers::kept() const {
  std::lock_guard lock(m_mutex);
  return m_free.size();
}

namespace {

bool same_file_and_size(const platform::FileInfo& a, const platform::FileInfo& b) {
  return a.same_file(b) && a.size == b.size;
}

}  // namespace

Result<TrackSource::Opened> TrackSource::open_local(const std::optional<platform::FileInfo>& pinned) const {
  const LocalFileCheck& c = check();
  auto file = platform::RandomAccessFile::open(path(), c.links);
  if (!file) return std::move(file).take_error();
  auto info = file->info();
  if (!info) return std::move(info).take_error();
  // Two separate pins: the identity recorded before the session, and the file this session opened
  // first. On a mismatch the new descriptor closes as `file` goes out of scope.
  if (c.identity && !same_file_and_size(*info, *c.identity)) return fail(c.changed_text);
  if (pinned && !same_file_and_size(*info, *pinned)) return fail(c.changed_text);
  return Opened{std::move(file).value(), *info};
}

Result<std::shared_ptr<const platform::RandomAccessFile>> PlaybackSession::local_file() const {
  std::lock_guard lock(m_file_mutex);
  if (!m_file) {
    // Opening under the lock lets simultaneous first readers share one descriptor. The identity is
    // empty at the very first open, but still set after release_idle, which is what pins a reopen.
    auto opened = m_source.open_local(m_file_identity);
    if (!opened) return std::move(opened).take_error();
    m_file_identity = opened->info;
    m_file = std::make_shared<const platform::RandomAccessFile>(std::move(opened->file));
    m_holding.store(true, std::memory_order_release);
  }
  return m_file;
}

void PlaybackSession::adopt_local_file(TrackSource::Opened opened) const {
  std::lock_guard lock(m_file_mutex);
  m_file_identity = opened.info;
  m_file = std::make_shared<const platform::RandomAccessFile>(std::move(opened.file));
  m_holding.store(true, std::memory_order_release);
}

std::variant<std::unique_ptr<e2ee::TrackChunkOpener>, e2ee::E2eeError> PlaybackSession::take_opener() const {
  {
    std::lock_guard lock(m_openers_mutex);
    if (!m_openers.empty()) {
      auto o = std::move(m_openers.back());
      m_openers.pop_back();
      return o;
    }
  }
  // Only reached with no opener waiting, and outside the lock, so key setup does not hold up other
  // readers. A plain session must not get here: the optional would be empty.
  const auto& enc = *m_encryption;
  auto created = e2ee::TrackChunkOpener::create(enc.file_key, e2ee::TrackHeaderView(enc.header.bytes), enc.track_id);
  if (auto* e = std::get_if<e2ee::E2eeError>(&created)) return std::move(*e);
  return std::make_unique<e2ee::TrackChunkOpener>(std::move(std::get<e2ee::TrackChunkOpener>(created)));
}

void PlaybackSession::give_back_opener(std::unique_ptr<e2ee::TrackChunkOpener> opener) const {
  std::lock_guard lock(m_openers_mutex);
  // With five readers at once five openers exist; the fifth to come back is destroyed.
  if (m_openers.size() < kOpenersKept) m_openers.push_back(std::move(opener));
  // Set after the push: if release_idle clears the flag in between, it ends up true. At worst it
  // is true with nothing held, which costs one needless release.
  m_holding.store(true, std::memory_order_release);
}

void PlaybackSession::release_idle() const {
  // Cleared first: a descriptor or opener kept again meanwhile sets it anew.
  m_holding.store(false, std::memory_order_release);
  std::shared_ptr<const platform::RandomAccessFile> file;
  std::vector<std::unique_ptr<e2ee::TrackChunkOpener>> openers;
  {
    std::lock_guard lock(m_file_mutex);
    file.swap(m_file);
  }
  {
    std::lock_guard lock(m_openers_mutex);
    openers.swap(m_openers);
  }
  // Closed and wiped here, outside the locks.
}

PlainChunk ChunkCache::lookup(std::uint64_t index) const {
  std::lock_guard lock(m_mutex);
  auto it = m_chunks.find(index);
  return it == m_chunks.end() ? nullptr : it->second;
}

void ChunkCache::insert(std::uint64_t index, PlainChunk chunk) {
  const std::uint64_t added = chunk ? chunk->size() : 0;
  std::lock_guard lock(m_mutex);
  auto [it, fresh] = m_chunks.try_emplace(index);
  // Replacing a chunk of 65536 bytes by one of 1000 takes off 65536 and adds 1000, so m_bytes
  // stays the sum of the chunks held.
  if (!fresh) m_bytes -= it->second ? it->second->size() : 0;
  it->second = std::move(chunk);
  m_bytes += added;
  if (!fresh) return;
  m_order.push_back(index);
  // The 97th distinct index evicts the front one. A chunk whose last share goes here enters the
  // buffer pool's lock while this one is held; the pool never takes a cache lock, so the two
  // cannot deadlock.
  while (m_order.size() > kCapacity) {
    auto gone = m_chunks.find(m_order.front());
    m_bytes -= gone->second ? gone->second->size() : 0;
    m_chunks.erase(gone);
    m_order.pop_front();
  }
}

std::size_t ChunkCache::size() const {
  std::lock_guard lock(m_mutex);
  return m_chunks.size();
}

std::uint64_t ChunkCache::bytes_held() const {
  std::lock_guard lock(m_mutex);
  return m_bytes;
}

std::vector<std::uint64_t> ChunkCache::insertion_order() const {
  std::lock_guard lock(m_mutex);
  return {m_order.begin(), m_order.end()};
}

void ChunkCache::clear() {
  std::unordered_map<std::uint64_t, PlainChunk> dropped;
  {
    std::lock_guard lock(m_mutex);
    // The map and the queue must be emptied together, because insert uses the map entry of the
    // queue's front without checking that it exists.
    dropped.swap(m_chunks);
    m_order.clear();
    m_bytes = 0;
  }
  // The chunks are released outside the lock.
}

}  // namespace sonvex::playback
