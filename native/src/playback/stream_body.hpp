#pragma once
// A reader of one session's plaintext from a start offset to an end offset,
// in pieces of at most 256 KiB fetched through read_plain_range as the
// consumer asks for bytes. It holds its own share of the session, so the
// session lives as long as the reader even after it has left any table.
//
//   start            next                      end
//   |== handed out ==|-- buffer --|            |
//                    (position marks what of the buffer is handed out)

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "common/result.hpp"
#include "common/secure.hpp"
#include "platform/http_client.hpp"
#include "playback/error.hpp"
#include "playback/reader.hpp"
#include "playback/session.hpp"

namespace sonvex::playback {

class StreamBody {
 public:
  static constexpr std::uint64_t kPieceSize = 262144;

  // `first` is a piece already read from `start` (may be empty).
  StreamBody(SessionPtr session, std::uint64_t start, std::uint64_t end, Bytes first = {});
  StreamBody(SessionPtr session, std::uint64_t start, std::uint64_t end, PlainSlices first);

  // Fills the start of `out` and answers how many bytes it wrote; 0 is the
  // end: `end` was reached, or the session had no more bytes. A failed read
  // is the PlaybackError.
  PlaybackResult<std::size_t> read(std::span<std::uint8_t> out);

  // What of the current piece has not been handed out, or else the next
  // piece, as shares of the chunks holding it, for a writer that sends them
  // as they are. Empty is the end, as read's 0.
  PlaybackResult<PlainSlices> next_piece();

  // Starts again at `start`.
  void rewind();

  std::uint64_t start() const { return m_start; }
  std::uint64_t end() const { return m_end; }

  // A fixed-length request body of end − start bytes over a new reader, for
  // a streamed upload. A failed read fails the request with the
  // PlaybackError's text; the body can be rewound.
  //
  // An upload reads the track once, front to back, and never returns to a
  // chunk it has passed, so with `cache_limit` the session's cache is
  // emptied whenever it holds more decrypted bytes than that (a hostile
  // header can make every chunk 4 MiB). What is sent stays the same.
  static platform::RequestBody request_body(SessionPtr session, std::uint64_t start, std::uint64_t end,
                                            std::optional<std::uint64_t> cache_limit = std::nullopt);

 private:
  // Refills the buffer when it is all handed out; false at the end.
  PlaybackResult<bool> fill();

  PlainSlices m_buffer;  // the piece read last
  SessionPtr m_session;
  std::uint64_t m_next;
  std::uint64_t m_end;
  std::size_t m_slice = 0;     // the slice of the buffer being handed out
  std::size_t m_position = 0;  // bytes of that slice handed out
  std::uint64_t m_start;
};

}  // namespace sonvex::playback
