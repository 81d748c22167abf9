#include "commands/media/downloads.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "app/call.hpp"
#include "commands/media/copy_check.hpp"
#include "commands/media/offline_dir.hpp"
#include "common/ascii.hpp"
#include "common/uuid.hpp"
#include "platform/file_system.hpp"
#include "platform/http_client.hpp"

namespace sonvex::commands::media {
namespace {

using app::json;

constexpr auto kDownloadTimeout = std::chrono::seconds(3600);
constexpr int kDownloadMaxRedirects = 5;

std::string not_the_track(long status) { return std::string(kNotTheTrack) + std::to_string(status) + ")."; }

// Decimal digits, no overflow; nothing for anything else.
std::optional<std::uint64_t> decimal(std::string_view v) {
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// A Content-Length value: digits with at most one leading "+", no overflow;
// anything else is 0, unknown.
std::uint64_t announced_length(const platform::HttpHeaders& headers) {
  auto value = platform::find_header(headers, "content-length");
  if (!value) return 0;
  std::string_view v = *value;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  return decimal(v).value_or(0);
}

// The file's length n when the Content-Range of a 206 is
// "bytes 0-<n-1>/<n>", the whole file; nothing for any other range, an
// unknown length ("/*") or a value that does not read.
std::optional<std::uint64_t> whole_file_range(const platform::HttpHeaders& headers) {
  auto value = platform::find_header(headers, "content-range");
  if (!value) return std::nullopt;
  std::string_view v = *value;
  constexpr std::string_view kUnit = "bytes ";
  if (v.size() < kUnit.size() || !ascii_iequals(v.substr(0, kUnit.size()), kUnit)) return std::nullopt;
  v.remove_prefix(kUnit.size());
  const auto dash = v.find('-');
  const auto slash = v.find('/');
  if (dash == v.npos || slash == v.npos || dash > slash) return std::nullopt;
  const auto first = decimal(v.substr(0, dash));
  const auto last = decimal(v.substr(dash + 1, slash - dash - 1));
  const auto length = decimal(v.substr(slash + 1));
  if (!first || !last || !length || *first != 0 || *length == 0 || *last != *length - 1) return std::nullopt;
  return *length;
}

// Whether the last coding of Transfer-Encoding is chunked.
bool ends_chunked(const platform::HttpHeaders& headers) {
  auto value = platform::find_header(headers, "transfer-encoding");
  if (!value) return false;
  std::string_view v = *value;
  if (const auto comma = v.rfind(','); comma != std::string_view::npos) v.remove_prefix(comma + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return ascii_iequals(v, "chunked");
}

// The body on its way to the temporary file. Bytes are gathered into one
// 256 KiB buffer and written a full buffer at a time (the last one holds
// the rest), so the progress cadence depends on the bytes alone, not on how
// the network delivered them. The file is removed with the object unless it
// was handed on complete.
class Transfer {
 public:
  Transfer(const app::AppHandle& app, const std::string& track_id, const std::filesystem::path& dir,
           std::string_view stem)
      : m_app(app), m_track_id(track_id), m_dir(dir), m_stem(stem), m_buffer(kDownloadBufferSize) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    m_file.reset();
    if (!m_temporary.empty()) platform::remove_file_quietly(m_temporary);
  }

  // Takes the answer only when its body is the whole file; its length (0
  // when unknown) is what the body must come to.
  Status begin(const platform::HttpResponseHead& head) {
    if (head.status == 200) {
      m_total = announced_length(head.headers);
      // Over HTTP/1 a body with neither a length nor chunks ends where the
      // connection does: a copy cut short would look whole. Only chunked as
      // the last coding frames a body ("identity" frames nothing).
      if (head.http_major == 1 && !ends_chunked(head.headers) &&
          !platform::find_header(head.headers, "content-length")) {
        return fail(std::string(kUnframedTrack));
      }
    } else if (head.status == 206) {
      auto whole = whole_file_range(head.headers);
      if (!whole) return fail(std::string(kPartOfTheTrack));
      m_total = *whole;
    } else {
      return fail(not_the_track(head.status));
    }
    // A new name of our own: never a file or a link that was there before.
    auto created = platform::FileWriter::create_unique(m_dir, m_stem, kPartSuffix);
    if (!created) return std::move(created).take_error();
    m_file.emplace(std::move(created->first));
    m_temporary = std::move(created->second);
    return {};
  }

  Status take(ByteView data) {
    while (!data.empty()) {
      const std::size_t n = std::min(data.size(), m_buffer.size() - m_filled);
      std::copy_n(data.begin(), n, m_buffer.begin() + static_cast<std::ptrdiff_t>(m_filled));
      m_filled += n;
      data = data.subspan(n);
      if (m_filled == m_buffer.size()) {
        if (auto st = write_buffer(); !st) return st;
      }
    }
    return {};
  }

  // Writes what is left in the buffer (the last, short read), puts the file
  // on the disk and closes it, so that a rename can never publish a file
  // whose bytes a crash could still lose.
  Status finish() {
    if (m_filled > 0) {
      if (auto st = write_buffer(); !st) return st;
    }
    if (auto st = m_file->sync(); !st) return st;
    auto st = m_file->close();
    m_file.reset();
    return st;
  }

  bool created() const { return !m_temporary.empty(); }
  std::uint64_t received() const { return m_received; }
  std::uint64_t total() const { return m_total; }

  // The complete file, now owned by the caller.
  CompleteDownload hand_on() { return CompleteDownload(std::exchange(m_temporary, {}), m_received); }

 private:
  Status write_buffer() {
    if (auto st = m_file->write(ByteView(m_buffer).first(m_filled)); !st) return st;
    m_received += m_filled;
    m_filled = 0;
    if (m_received - m_last > kDownloadProgressStep) {
      m_app.emit(kDownloadProgressEvent, json{{"trackId", m_track_id}, {"received", m_received}, {"total", m_total}});
      m_last = m_received;
    }
    return {};
  }

  const app::AppHandle& m_app;
  const std::string& m_track_id;
  const std::filesystem::path& m_dir;
  std::string_view m_stem;
  Bytes m_buffer;
  std::size_t m_filled = 0;
  std::optional<platform::FileWriter> m_file;
  std::filesystem::path m_temporary;  // empty until created, and once handed on
  std::uint64_t m_received = 0;
  std::uint64_t m_last = 0;
  std::uint64_t m_total = 0;
};

// Holds a download's claim on its destination for as long as it runs.
class DestinationClaim {
 public:
  DestinationClaim(DownloadsState& state, std::filesystem::path path)
      : m_state(state), m_path(std::move(path)), m_held(m_state.claim_destination(m_path)) {}
  DestinationClaim(const DestinationClaim&) = delete;
  DestinationClaim& operator=(const DestinationClaim&) = delete;
  ~DestinationClaim() {
    if (m_held) m_state.release_destination(m_path);
  }
  bool held() const { return m_held; }

 private:
  DownloadsState& m_state;
  std::filesystem::path m_path;
  bool m_held;
};

// Puts the complete copy in place and records it, under the manifest lock.
// The entries that the copy replaces leave the manifest before the rename
// and the new entry joins it after, so that no entry ever describes another
// file than the one under its name. When the rename fails the old copy is
// still there, and so its entries come back. `renamed` tells whether the copy
// is in place, even when the last write fails.
Status store_copy(const app::AppHandle& app, DownloadsState& state, const Uuid& user,
                  const std::filesystem::path& dir, CompleteDownload& copy, const OfflineEntry& entry,
                  bool& renamed) {
  auto lock = state.lock_manifests();
  SONVEX_TRY(entries, read_manifest(app, user));
  const std::vector<OfflineEntry> before = entries;
  const auto replaced = std::erase_if(
      entries, [&](const OfflineEntry& e) { return e.track_id == entry.track_id || e.file == entry.file; });
  if (replaced > 0) {
    if (auto st = write_manifest(app, user, entries); !st) return st;
  }
  if (auto st = copy.move_to(dir / entry.file); !st) {
    if (replaced > 0) (void)write_manifest(app, user, before);
    return st;
  }
  platform::sync_directory_quietly(dir);
  renamed = true;
  entries.push_back(entry);
  return write_manifest(app, user, entries);
}

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace

Result<json> downloads_list(const app::AppHandle& app, std::string_view user_id) {
  SONVEX_TRY(user, parse_id(user_id));
  SONVEX_TRY(dir, offline_dir(app, user));
  SONVEX_TRY(entries, read_manifest(app, user));
  json out = json::array();
  for (const auto& e : entries) {
    // A name that breaks the rule (an edited manifest) names nothing here.
    // Nor is a copy listed that is not the whole of what its row describes.
    if (check_file_name(e.file) && platform::metadata(dir / e.file).ok() && copy_looks_whole(dir / e.file, e.track)) {
      out.push_back(e.to_json());
    }
  }
  return out;
}

Status download_remove(const app::AppHandle& app, DownloadsState& state, std::string_view user_id,
                       std::string_view track_id) {
  SONVEX_TRY(user, parse_id(user_id));
  SONVEX_TRY(dir, offline_dir(app, user));
  auto lock = state.lock_manifests();
  SONVEX_TRY(entries, read_manifest(app, user));
  std::erase_if(entries, [&](const OfflineEntry& e) {
    if (e.track_id != track_id) return false;
    // Only names that pass the rule are deleted: nothing outside the directory.
    if (check_file_name(e.file)) platform::remove_file_quietly(dir / e.file);
    return true;
  });
  return write_manifest(app, user, entries);
}

std::string temporary_stem(std::string_view file) {
  const auto dot = file.rfind('.');
  return std::string(dot == std::string_view::npos ? file : file.substr(0, dot));
}

CompleteDownload::~CompleteDownload() {
  if (!m_temporary.empty()) platform::remove_file_quietly(m_temporary);
}

Status CompleteDownload::move_to(const std::filesystem::path& destination) {
  if (auto st = platform::rename_file(m_temporary, destination); !st) return st;
  m_temporary.clear();
  return {};
}

Result<CompleteDownload> download_job(const app::AppHandle& app, const std::string& url, const std::string& track_id,
                                      const std::filesystem::path& dir, std::string_view stem) {
  Transfer t(app, track_id, dir, stem);
  platform::HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.timeout = kDownloadTimeout;
  // Anything but http and https would let a URL copy local files or reach
  // other services; redirects are held to the same.
  req.protocols = "http,https";
  req.redirects.max_hops = kDownloadMaxRedirects;
  req.sink = platform::ResponseSink{[&](const platform::HttpResponseHead& head) { return t.begin(head); },
                                    [&](ByteView data) { return t.take(data); }};

  platform::HttpResult answer = platform::http_send(req);
  if (!answer) {
    const auto& err = answer.error();
    // Once the body has begun, a broken transfer is a body that did not
    // come whole: short of its length, a chunked body without its last
    // chunk, a reset connection.
    if (t.created() && err.kind == platform::HttpError::Kind::Transport) return fail(std::string(kDownloadUnfinished));
    return fail(err.text());
  }
  // An answer that never reached the sink (a 1xx that ended the exchange, a
  // redirect that could not be followed) carried no file.
  if (!t.created()) return fail(not_the_track(answer.response().status));
  if (auto st = t.finish(); !st) return std::move(st).take_error();
  if (t.total() != 0 && t.received() != t.total()) return fail(std::string(kDownloadUnfinished));
  return t.hand_on();
}

Result<OfflineEntry> download_track(const app::AppHandle& app, DownloadsState& state, const DownloadArgs& args) {
  SONVEX_TRY(user, parse_id(args.user_id));
  if (!Uuid::parse(args.track_id)) return fail(std::string(kInvalidId));  // kept as sent
  SONVEX_TRY(file, check_file_name(args.file));
  SONVEX_TRY(dir, offline_dir(app, user));

  // Two downloads onto one destination would race to record it.
  DestinationClaim claim(state, dir / file);
  if (!claim.held()) return fail(std::string(kAlreadyDownloading));

  auto copy = app.runtime().run_blocking([&]() -> Result<CompleteDownload> {
    SONVEX_TRY(done, download_job(app, args.url, args.track_id, dir, temporary_stem(file)));
    // A complete answer may still not be the track (a portal's page, a file
    // cut short at its source): only the whole file becomes a copy.
    if (auto st = check_downloaded_copy(done.temporary(), user, *Uuid::parse(args.track_id), args.track, args.grant); !st) {
      return std::move(st).take_error();
    }
    return done;
  });
  if (!copy) return std::move(copy).take_error();

  OfflineEntry entry{args.track_id, file, copy->size(), unix_seconds_now(), args.track, args.grant};
  bool renamed = false;
  const Status stored = store_copy(app, state, user, dir, *copy, entry, renamed);
  if (renamed) {
    app.emit(kDownloadProgressEvent,
             json{{"trackId", args.track_id}, {"received", entry.size}, {"total", entry.size}});
  }
  if (!stored) return fail(stored.error());
  return entry;
}

}  // namespace sonvex::commands::media

sonvex::Result<sonvex::commands::media::DownloadArgs>
sonvex::app::JsonDecode<sonvex::commands::media::DownloadArgs>::decode(const json& v) {
  commands::media::DownloadArgs a;
  std::optional<json> grant;
  auto st = decode_record(v, "struct DownloadArgs",
                          {field("userId", a.user_id), field("trackId", a.track_id), field("url", a.url),
                           field("file", a.file), field("track", a.track), field("grant", grant)});
  if (!st) return std::move(st).take_error();
  a.grant = grant ? std::move(*grant) : json();
  return a;
}
