/*
 * Serves a byte range of a session's plaintext as a pull stream. Both read and next_piece go
 * through fill, which keeps the current piece until it is used up and only then asks
 * read_plain_slices for another. They share one cursor, m_slice and m_position, so calls to the
 * two can be mixed. m_next is the offset after the buffered piece, not after the bytes handed out.
 */
#include "playback/stream_body.hpp"

#include <algorithm>

#include "playback/reader.hpp"

namespace sonvex::playback {

namespace {

PlainSlices as_slices(Bytes bytes) {
  PlainSlices out;
  if (bytes.empty()) return out;
  auto held = std::make_shared<const Bytes>(std::move(bytes));
  out.push_back(PlainSlice{held, 0, held->size()});
  return out;
}

std::uint64_t length_of(const PlainSlices& slices) {
  std::uint64_t n = 0;
  for (const auto& s : slices) n += s.length;
  return n;
}

}  // namespace

StreamBody::StreamBody(SessionPtr session, std::uint64_t start, std::uint64_t end, Bytes first)
    : StreamBody(std::move(session), start, end, as_slices(std::move(first))) {}

// The order of the fields in the class matters here: m_buffer is initialised before m_next, which
// measures it. A range whose end lies before its start becomes empty, so end() - start() cannot
// wrap.
StreamBody::StreamBody(SessionPtr session, std::uint64_t start, std::uint64_t end, PlainSlices first)
    : m_buffer(std::move(first)),
      m_session(std::move(session)),
      m_next(start + length_of(m_buffer)),
      m_end(std::max(start, end)),
      m_start(start) {}

PlaybackResult<bool> StreamBody::fill() {
  // Steps over used-up and zero-length slices, so true means at least one byte is waiting.
  while (m_slice < m_buffer.size() && m_position >= m_buffer[m_slice].length) {
    ++m_slice;
    m_position = 0;
  }
  if (m_slice < m_buffer.size()) return true;
  if (m_next >= m_end) return false;
  // With 300000 bytes left, a full first piece is 262144 bytes and the next request asks for
  // 37856.
  auto piece = read_plain_slices(*m_session, m_next, std::min(m_end - m_next, kPieceSize));
  if (auto* e = std::get_if<PlaybackError>(&piece)) return std::move(*e);
  m_buffer = std::move(std::get<PlainSlices>(piece));
  m_slice = 0;
  m_position = 0;
  const std::uint64_t n = length_of(m_buffer);
  if (n == 0) {
    m_buffer.clear();
    m_next = m_end;  // the source has no more: the body ends early
    return false;
  }
  // Advances by what arrived, not by what was asked, so a short piece is continued where it
  // stopped.
  m_next += n;
  return true;
}

PlaybackResult<std::size_t> StreamBody::read(std::span<std::uint8_t> out) {
  // Answered before fill, so an empty buffer costs no fetch; this 0 does not mean the end.
  if (out.empty()) return std::size_t{0};
  auto more = fill();
  if (auto* e = std::get_if<PlaybackError>(&more)) return std::move(*e);
  if (!std::get<bool>(more)) return std::size_t{0};
  std::size_t n = 0;
  // Stops at the end of the buffered piece, so a read may return fewer bytes than `out` holds
  // without being at the end.
  while (n < out.size() && m_slice < m_buffer.size()) {
    const ByteView rest = m_buffer[m_slice].bytes().subspan(m_position);
    const std::size_t take = std::min(out.size() - n, rest.size());
    std::copy_n(rest.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(n));
    n += take;
    m_position += take;
    if (m_position == m_buffer[m_slice].length) {
      ++m_slice;
      m_position = 0;
    }
  }
  return n;
}

PlaybackResult<PlainSlices> StreamBody::next_piece() {
  auto more = fill();
  if (auto* e = std::get_if<PlaybackError>(&more)) return std::move(*e);
  PlainSlices out;
  if (!std::get<bool>(more)) return out;
  // Only the first slice can be partly used: at position 100, a 65536-byte slice leaves with 65436
  // bytes, and the reset to 0 keeps the later ones whole.
  for (; m_slice < m_buffer.size(); ++m_slice) {
    PlainSlice s = m_buffer[m_slice];
    s.offset += m_position;
    s.length -= m_position;
    m_position = 0;
    if (s.length != 0) out.push_back(std::move(s));
  }
  m_buffer.clear();
  m_slice = 0;
  return out;
}

// A first piece given to the constructor is not kept for this; its bytes are read again through
// the session.
void StreamBody::rewind() {
  m_buffer.clear();
  m_slice = 0;
  m_position = 0;
  m_next = m_start;
}

platform::RequestBody StreamBody::request_body(SessionPtr session, std::uint64_t start, std::uint64_t end,
                                               std::optional<std::uint64_t> cache_limit) {
  // Copied before `session` is moved into the reader below.
  SessionPtr cache_owner = cache_limit ? session : nullptr;
  auto reader = std::make_shared<StreamBody>(std::move(session), start, end);
  platform::RequestBody body;
  body.length = reader->end() - reader->start();
  body.read = [reader, cache_owner, cache_limit](std::span<std::uint8_t> buf) -> Result<std::size_t> {
    auto r = reader->read(buf);
    // The buffered slices hold their own shares of the chunks, so emptying the cache takes no
    // bytes from the reader.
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
