#include "playback/reader.hpp"

#include <algorithm>
#include <limits>

#include "common/ascii.hpp"
#include "platform/file_system.hpp"
#include "platform/http_client.hpp"

namespace sonvex::playback {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// Buffers grow with what arrives rather than with what was asked for.
constexpr std::size_t kMaxReserve = std::size_t{8} << 20;

PlaybackResult<Bytes> fetch_local(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length) {
  auto bytes = platform::read_file_range(path, offset, length);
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

constexpr std::string_view kNotTheRange = "the server didn't send the requested part of the file";
constexpr std::string_view kEnough = "enough";  // the sink has every byte it wants

std::string not_the_track(long status) {
  return "the server sent something other than the track (HTTP status " + std::to_string(status) + ")";
}

PlaybackResult<Bytes> fetch_remote(const std::string& url, std::uint64_t offset, std::uint64_t length) {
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
        } else if (head.status != 200) {
          return fail(not_the_track(head.status));
        } else if (offset > 0) {
          return fail(std::string(kNotTheRange));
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
  if (err.kind == K::Transport && in.head_seen) return PlaybackError::io(platform::IoError::from_kind(err.description));
  return PlaybackError::download(err.description);
}

// Chunk `index` of the session, decrypted: from the cache, or fetched with
// the batch it starts.
PlaybackResult<PlainChunk> chunk_for(const PlaybackSession& session, const EncryptedSource& enc, std::uint64_t index) {
  if (PlainChunk hit = session.cache().lookup(index)) return hit;

  const auto& h = enc.header;
  const std::uint64_t n = h.chunk_count();
  const bool remote = session.source().is_remote();
  const std::uint64_t end = index + (remote ? std::min(remote_batch_chunks(h.chunk_length), n - index) : 1);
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
    auto opened = e2ee::decrypt_track_chunk(enc.file_key, e2ee::TrackHeaderView(h.bytes), enc.track_id, i, piece);
    if (auto* e = std::get_if<e2ee::E2eeError>(&opened)) return PlaybackError::e2ee(std::move(*e));
    auto chunk = std::make_shared<const Bytes>(std::move(std::get<Bytes>(opened)));
    session.cache().insert(i, chunk);
    if (i == index) first = std::move(chunk);
    rest = rest.subspan(static_cast<std::size_t>(need));
  }
  return first;
}

}  // namespace

std::uint64_t remote_batch_chunks(std::uint32_t chunk_length) {
  if (chunk_length == 0) return 1;
  return std::clamp<std::uint64_t>(kRemoteBatchPlainBytes / chunk_length, 1, kRemoteBatchChunks);
}

PlaybackResult<Bytes> fetch_source_range(const TrackSource& source, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return Bytes{};
  if (source.is_remote()) return fetch_remote(source.url(), offset, length);
  return fetch_local(source.path(), offset, length);
}

PlaybackResult<Bytes> read_plain_range(const PlaybackSession& session, std::uint64_t offset, std::uint64_t length) {
  const auto& encryption = session.encryption();
  if (!encryption) return fetch_source_range(session.source(), offset, length);

  const std::uint64_t total = session.total();
  if (offset >= total || length == 0) return Bytes{};
  const std::uint64_t want = std::min(length, total - offset);
  const std::uint64_t chunk_length = encryption->header.chunk_length;

  Bytes out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(want, kMaxReserve)));
  std::uint64_t pos = offset;
  while (out.size() < want) {
    const std::uint64_t index = pos / chunk_length;
    const std::uint64_t off = pos % chunk_length;
    auto got = chunk_for(session, *encryption, index);
    if (auto* e = std::get_if<PlaybackError>(&got)) return std::move(*e);
    const Bytes& chunk = *std::get<PlainChunk>(got);
    // A chunk always reaches past `pos` while pos < total; the check keeps
    // the loop finite all the same.
    if (off >= chunk.size()) return PlaybackError::e2ee(e2ee::E2eeError::truncated());
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(want - out.size(), chunk.size() - off));
    out.insert(out.end(), chunk.begin() + static_cast<std::ptrdiff_t>(off),
               chunk.begin() + static_cast<std::ptrdiff_t>(off + take));
    pos += take;
  }
  return out;
}

}  // namespace sonvex::playback
