#include "playback/reader.hpp"

#include <algorithm>
#include <deque>
#include <limits>

#include "common/ascii.hpp"
#include "platform/file_system.hpp"
#include "platform/http_client.hpp"

namespace sonvex::playback {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// Buffers grow with what arrives rather than with what was asked for.
constexpr std::size_t kMaxReserve = std::size_t{8} << 20;

PlaybackResult<Bytes> fetch_local(const TrackSource& source, std::uint64_t offset, std::uint64_t length,
                                  std::optional<std::uint64_t>& source_length) {
  auto opened = source.open_local();
  if (!opened) return PlaybackError::io(platform::IoError::from_kind(opened.error()));
  source_length = opened->info.size;
  auto bytes = opened->file.read_range(offset, length);
  // The failure text is the I/O error's own.
  if (!bytes) return PlaybackError::io(platform::IoError::from_kind(bytes.error()));
  return std::move(bytes).value();
}

bool ieq_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// The first byte position of "bytes <first>-<last>/<length>".
std::optional<std::uint64_t> content_range_start(std::string_view value) {
  if (!ieq_prefix(value, "bytes ")) return std::nullopt;
  value.remove_prefix(6);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  std::uint64_t n = 0;
  std::size_t digits = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    if (n > (kU64Max - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    ++digits;
  }
  if (digits == 0 || digits >= value.size() || value[digits] != '-') return std::nullopt;
  return n;
}

// The <length> of "bytes <first>-<last>/<length>"; none for "*" or what does
// not read.
std::optional<std::uint64_t> content_range_total(std::string_view value) {
  const auto slash = value.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == value.size()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value.substr(slash + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (kU64Max - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::optional<std::uint64_t> decimal_header(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (kU64Max - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

constexpr std::string_view kNotTheRange = "the server didn't send the requested part of the file";
constexpr std::string_view kEnough = "enough";  // the sink has every byte it wants

std::string not_the_track(long status) {
  return "the server sent something other than the track (HTTP status " + std::to_string(status) + ")";
}

PlaybackResult<Bytes> fetch_remote(const std::string& url, std::uint64_t offset, std::uint64_t length,
                                   std::optional<std::uint64_t>& source_length) {
  const std::uint64_t last = offset + std::min(length, kU64Max - offset) - 1;

  struct Intake {
    Bytes bytes;
    bool head_seen = false;
    bool full = false;
  } in;
  in.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, kMaxReserve)));

  platform::HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.headers = {{"Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(last)}};
  req.timeout = kRemoteFetchTimeout;
  req.protocols = "http,https";
  req.redirects.max_hops = kRemoteMaxRedirects;
  req.sink = platform::ResponseSink{
      [&](const platform::HttpResponseHead& head) -> Status {
        in.head_seen = true;
        // Bytes from any other place than the one asked for would only
        // surface later as a false integrity failure, and the body of any
        // other answer (204, 304, a redirect that was not followed) as a
        // damaged file.
        if (head.status == 206) {
          auto cr = platform::find_header(head.headers, "content-range");
          auto start = cr ? content_range_start(*cr) : std::nullopt;
          if (!start || *start != offset) return fail(std::string(kNotTheRange));
          source_length = content_range_total(*cr);
        } else if (head.status != 200) {
          return fail(not_the_track(head.status));
        } else if (offset > 0) {
          return fail(std::string(kNotTheRange));
        } else if (auto cl = platform::find_header(head.headers, "content-length")) {
          source_length = decimal_header(*cl);
        }
        return {};
      },
      [&](ByteView data) -> Status {
        const std::size_t room = static_cast<std::size_t>(length - in.bytes.size());
        const std::size_t take = std::min(room, data.size());
        in.bytes.insert(in.bytes.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
        if (in.bytes.size() == length) {
          in.full = true;
          return fail(std::string(kEnough));
        }
        return {};
      }};

  platform::HttpResult answer = platform::http_send(req);
  if (answer) {
    // An answer the sink never saw (a 1xx that ended the exchange) brought
    // no bytes of the file.
    if (!in.head_seen) return PlaybackError::download(not_the_track(answer.response().status));
    return std::move(in.bytes);
  }
  const platform::HttpError& err = answer.error();
  using K = platform::HttpError::Kind;
  if (err.kind == K::Callback && in.full) return std::move(in.bytes);
  if (err.kind == K::Status) return PlaybackError::download("status code " + std::to_string(err.status));
  // A body broken off midway is a download that failed like any other, and
  // is told as one.
  return PlaybackError::download(err.description);
}

// The opener of a session, handed back when the batch is done.
class OpenerLease {
 public:
  explicit OpenerLease(const PlaybackSession& session) : m_session(session) {}
  ~OpenerLease() {
    if (m_opener) m_session.give_back_opener(std::move(m_opener));
  }
  PlaybackResult<e2ee::TrackChunkOpener*> get() {
    if (!m_opener) {
      auto taken = m_session.take_opener();
      if (auto* e = std::get_if<e2ee::E2eeError>(&taken)) return PlaybackError::e2ee(std::move(*e));
      m_opener = std::move(std::get<std::unique_ptr<e2ee::TrackChunkOpener>>(taken));
    }
    return m_opener.get();
  }

 private:
  const PlaybackSession& m_session;
  std::unique_ptr<e2ee::TrackChunkOpener> m_opener;
};

// Opens chunk i from `stored` (what is available from its start) into a
// buffer of its own and caches it.
PlaybackResult<PlainChunk> open_and_cache(const PlaybackSession& session, OpenerLease& opener, std::uint64_t i,
                                          ByteView stored) {
  auto o = opener.get();
  if (auto* e = std::get_if<PlaybackError>(&o)) return std::move(*e);
  e2ee::TrackChunkOpener& op = *std::get<e2ee::TrackChunkOpener*>(o);
  auto& buffers = ChunkBuffers::shared();
  auto plain = buffers.take(static_cast<std::size_t>(op.header().chunk_plain_length(i)));
  auto opened = op.open_into(i, stored, *plain);
  if (auto* e = std::get_if<e2ee::E2eeError>(&opened)) {
    buffers.give_back(std::move(plain));  // wiped by the opener
    return PlaybackError::e2ee(std::move(*e));
  }
  PlainChunk chunk = buffers.share(std::move(plain));
  session.cache().insert(i, chunk);
  return chunk;
}

// Opens chunk i, whose first `stored` bytes `buffer` holds from the chunk's
// start, over its own ciphertext (the plaintext is its first bytes, the tag
// is read before they are written) and caches it: one buffer per chunk, and
// the bytes read are still in the processor's cache when they are decrypted.
PlaybackResult<PlainChunk> open_in_place_and_cache(const PlaybackSession& session, OpenerLease& opener, std::uint64_t i,
                                                   std::unique_ptr<Bytes> buffer, std::size_t stored) {
  auto& buffers = ChunkBuffers::shared();
  auto o = opener.get();
  if (auto* e = std::get_if<PlaybackError>(&o)) {
    buffers.give_back(std::move(buffer));
    return std::move(*e);
  }
  e2ee::TrackChunkOpener& op = *std::get<e2ee::TrackChunkOpener*>(o);
  const auto plain = static_cast<std::size_t>(op.header().chunk_plain_length(i));
  auto opened = op.open_into(i, ByteView(buffer->data(), stored), std::span(buffer->data(), buffer->size()));
  if (auto* e = std::get_if<e2ee::E2eeError>(&opened)) {
    buffers.give_back(std::move(buffer));  // the plaintext part wiped by the opener
    return PlaybackError::e2ee(std::move(*e));
  }
  buffer->resize(plain);  // shrinks: the tag goes, nothing moves
  PlainChunk chunk = buffers.share(std::move(buffer));
  session.cache().insert(i, chunk);
  return chunk;
}

// Chunks [index, until) of a local session that the cache misses from
// `index` on, no more than a remote batch holds (1 MiB of plaintext, at
// least one chunk), read with one call into a pooled buffer each through
// the session's descriptor, decrypted in place and cached; in `run`, in
// order. A failing chunk ends the run with its error; the chunks before it
// stay cached.
PlaybackResult<bool> local_run(const PlaybackSession& session, const EncryptedSource& enc, OpenerLease& opener,
                               std::uint64_t index, std::uint64_t until, std::vector<PlainChunk>& run) {
  const auto& h = enc.header;
  const std::uint64_t n = h.chunk_count();
  until = std::min({until, n, index + remote_batch_chunks(h.chunk_length)});
  std::uint64_t end = index + 1;
  while (end < until && !session.cache().lookup(end)) ++end;

  auto file = session.local_file();
  if (!file) return PlaybackError::io(platform::IoError::from_kind(file.error()));
  auto& buffers = ChunkBuffers::shared();
  std::vector<std::unique_ptr<Bytes>> stored;
  std::vector<std::span<std::uint8_t>> spans;
  stored.reserve(static_cast<std::size_t>(end - index));
  spans.reserve(stored.capacity());
  for (std::uint64_t i = index; i < end; ++i) {
    const std::uint64_t to = i + 1 < n ? h.chunk_offset(i + 1) : h.file_size();
    stored.push_back(buffers.take(static_cast<std::size_t>(to - h.chunk_offset(i))));
    spans.emplace_back(*stored.back());
  }
  auto got = (*file)->read_at(h.chunk_offset(index), spans);
  if (!got) {
    for (auto& b : stored) buffers.give_back(std::move(b));
    return PlaybackError::io(platform::IoError::from_kind(got.error()));
  }
  std::size_t left = *got;
  for (std::size_t k = 0; k < stored.size(); ++k) {
    const std::size_t here = std::min(left, stored[k]->size());
    left -= here;
    auto chunk = open_in_place_and_cache(session, opener, index + k, std::move(stored[k]), here);
    if (auto* e = std::get_if<PlaybackError>(&chunk)) {
      for (std::size_t j = k + 1; j < stored.size(); ++j) buffers.give_back(std::move(stored[j]));
      return std::move(*e);
    }
    run.push_back(std::move(std::get<PlainChunk>(chunk)));
  }
  return true;
}

// Chunk `index` of the session, decrypted: from the cache, or fetched with
// the batch it starts. A local miss brings the chunks after it up to
// `until` that are missing too; they follow the first in `ahead`.
PlaybackResult<PlainChunk> chunk_for(const PlaybackSession& session, const EncryptedSource& enc, std::uint64_t index,
                                     std::uint64_t until, std::deque<PlainChunk>& ahead) {
  if (PlainChunk hit = session.cache().lookup(index)) return hit;

  const auto& h = enc.header;
  const std::uint64_t n = h.chunk_count();
  OpenerLease opener(session);

  if (!session.source().is_remote()) {
    std::vector<PlainChunk> run;
    auto got = local_run(session, enc, opener, index, until, run);
    if (auto* e = std::get_if<PlaybackError>(&got)) return std::move(*e);
    ahead.insert(ahead.end(), std::make_move_iterator(run.begin() + 1), std::make_move_iterator(run.end()));
    return std::move(run.front());
  }

  const std::uint64_t end = index + std::min(remote_batch_chunks(h.chunk_length), n - index);
  const std::uint64_t from = h.chunk_offset(index);
  const std::uint64_t to = end < n ? h.chunk_offset(end) : h.file_size();

  auto fetched = fetch_source_range(session.source(), from, to - from);
  if (auto* e = std::get_if<PlaybackError>(&fetched)) return std::move(*e);
  const Bytes& raw = std::get<Bytes>(fetched);

  ByteView rest(raw);
  PlainChunk first;
  for (std::uint64_t i = index; i < end; ++i) {
    const std::uint64_t need = h.chunk_plain_length(i) + e2ee::kTrackTagSize;
    const ByteView piece = rest.size() >= need ? rest.first(static_cast<std::size_t>(need)) : rest;
    auto chunk = open_and_cache(session, opener, i, piece);
    if (auto* e = std::get_if<PlaybackError>(&chunk)) return std::move(*e);
    if (i == index) first = std::move(std::get<PlainChunk>(chunk));
    rest = rest.subspan(piece.size());
  }
  return first;
}

// A plain session's bytes: through the session's descriptor for a local
// file, one ranged request for a remote one.
PlaybackResult<Bytes> read_plain_source(const PlaybackSession& session, std::uint64_t offset, std::uint64_t length) {
  if (length == 0 || session.source().is_remote()) return fetch_source_range(session.source(), offset, length);
  auto file = session.local_file();
  if (!file) return PlaybackError::io(platform::IoError::from_kind(file.error()));
  auto bytes = (*file)->read_range(offset, length);
  if (!bytes) return PlaybackError::io(platform::IoError::from_kind(bytes.error()));
  return std::move(bytes).value();
}

}  // namespace

std::uint64_t remote_batch_chunks(std::uint32_t chunk_length) {
  if (chunk_length == 0) return 1;
  return std::clamp<std::uint64_t>(kRemoteBatchPlainBytes / chunk_length, 1, kRemoteBatchChunks);
}

PlaybackResult<Bytes> fetch_source_range(const TrackSource& source, std::uint64_t offset, std::uint64_t length) {
  std::optional<std::uint64_t> source_length;
  return fetch_source_range(source, offset, length, source_length);
}

PlaybackResult<Bytes> fetch_source_range(const TrackSource& source, std::uint64_t offset, std::uint64_t length,
                                         std::optional<std::uint64_t>& source_length) {
  source_length.reset();
  if (length == 0) return Bytes{};
  if (source.is_remote()) return fetch_remote(source.url(), offset, length, source_length);
  return fetch_local(source, offset, length, source_length);
}

PlaybackResult<PlainSlices> read_plain_slices(const PlaybackSession& session, std::uint64_t offset,
                                              std::uint64_t length) {
  PlainSlices out;
  const auto& encryption = session.encryption();
  if (!encryption) {
    auto bytes = read_plain_source(session, offset, length);
    if (auto* e = std::get_if<PlaybackError>(&bytes)) return std::move(*e);
    auto held = std::make_shared<const Bytes>(std::move(std::get<Bytes>(bytes)));
    if (!held->empty()) out.push_back(PlainSlice{held, 0, held->size()});
    return out;
  }

  const std::uint64_t total = session.total();
  if (offset >= total || length == 0) return out;
  const std::uint64_t want = std::min(length, total - offset);
  const std::uint64_t chunk_length = encryption->header.chunk_length;

  std::uint64_t pos = offset;
  std::uint64_t have = 0;
  const std::uint64_t until = (offset + want - 1) / chunk_length + 1;  // past the last chunk needed
  std::deque<PlainChunk> ahead;  // read with an earlier chunk, in order
  while (have < want) {
    const std::uint64_t index = pos / chunk_length;
    const std::uint64_t off = pos % chunk_length;
    PlainChunk chunk;
    if (!ahead.empty()) {
      chunk = std::move(ahead.front());
      ahead.pop_front();
    } else {
      auto got = chunk_for(session, *encryption, index, until, ahead);
      if (auto* e = std::get_if<PlaybackError>(&got)) return std::move(*e);
      chunk = std::move(std::get<PlainChunk>(got));
    }
    // A chunk always reaches past `pos` while pos < total; the check keeps
    // the loop finite all the same.
    if (off >= chunk->size()) return PlaybackError::e2ee(e2ee::E2eeError::truncated());
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(want - have, chunk->size() - off));
    out.push_back(PlainSlice{std::move(chunk), static_cast<std::size_t>(off), take});
    pos += take;
    have += take;
  }
  return out;
}

PlaybackResult<Bytes> read_plain_range(const PlaybackSession& session, std::uint64_t offset, std::uint64_t length) {
  if (!session.encryption()) return read_plain_source(session, offset, length);
  auto slices = read_plain_slices(session, offset, length);
  if (auto* e = std::get_if<PlaybackError>(&slices)) return std::move(*e);
  Bytes out;
  std::size_t n = 0;
  for (const auto& s : std::get<PlainSlices>(slices)) n += s.length;
  out.reserve(n);
  for (const auto& s : std::get<PlainSlices>(slices)) out.insert(out.end(), s.bytes().begin(), s.bytes().end());
  return out;
}

}  // namespace sonvex::playback
