#include "playback/stream_body.hpp"

#include <algorithm>

#include "playback/reader.hpp"

namespace sonvex::playback {

StreamBody::StreamBody(SessionPtr session, std::uint64_t start, std::uint64_t end, Bytes first)
    : m_buffer(std::move(first)),
      m_session(std::move(session)),
      m_next(start + m_buffer.size()),
      m_end(std::max(start, end)),
      m_start(start) {}

PlaybackResult<std::size_t> StreamBody::read(std::span<std::uint8_t> out) {
  if (out.empty()) return std::size_t{0};
  while (m_position >= m_buffer.size()) {
    if (m_next >= m_end) return std::size_t{0};
    auto piece = read_plain_range(*m_session, m_next, std::min(m_end - m_next, kPieceSize));
    if (auto* e = std::get_if<PlaybackError>(&piece)) return std::move(*e);
    m_buffer = std::move(std::get<Bytes>(piece));
    m_position = 0;
    if (m_buffer.empty()) {
      m_next = m_end;  // the source has no more: the body ends early
      return std::size_t{0};
    }
    m_next += m_buffer.size();
  }
  const std::size_t n = std::min(out.size(), m_buffer.size() - m_position);
  std::copy_n(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_position), n, out.begin());
  m_position += n;
  return n;
}

void StreamBody::rewind() {
  m_buffer.clear();
  m_position = 0;
  m_next = m_start;
}

platform::RequestBody StreamBody::request_body(SessionPtr session, std::uint64_t start, std::uint64_t end,
                                               std::optional<std::uint64_t> cache_limit) {
  SessionPtr cache_owner = cache_limit ? session : nullptr;
  auto reader = std::make_shared<StreamBody>(std::move(session), start, end);
  platform::RequestBody body;
  body.length = reader->end() - reader->start();
  body.read = [reader, cache_owner, cache_limit](std::span<std::uint8_t> buf) -> Result<std::size_t> {
    auto r = reader->read(buf);
    if (cache_owner && cache_owner->cache().bytes_held() > *cache_limit) cache_owner->cache().clear();
    if (auto* e = std::get_if<PlaybackError>(&r)) return fail(e->text());
    return std::get<std::size_t>(r);
  };
  body.rewind = [reader] {
    reader->rewind();
    return true;
  };
  return body;
}

}  // namespace sonvex::playback
