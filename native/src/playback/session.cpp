#include "playback/session.hpp"

#include "playback/error.hpp"

namespace sonvex::playback {

std::string PlaybackError::text() const {
  if (const auto* e = std::get_if<e2ee::E2eeError>(&m_v)) return e->text();
  if (const auto* e = std::get_if<platform::IoError>(&m_v)) return e->text();
  return std::string(kDownloadErrorPrefix) + std::get<Download>(m_v).description;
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
  if (!fresh) m_bytes -= it->second ? it->second->size() : 0;
  it->second = std::move(chunk);
  m_bytes += added;
  if (!fresh) return;
  m_order.push_back(index);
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
    dropped.swap(m_chunks);
    m_order.clear();
    m_bytes = 0;
  }
  // The chunks are released outside the lock.
}

}  // namespace sonvex::playback
