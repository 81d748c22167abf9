#include "commands/media/downloads.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "app/call.hpp"
#include "commands/media/offline_dir.hpp"
#include "common/uuid.hpp"
#include "platform/file_system.hpp"
#include "platform/http_client.hpp"

namespace sonvex::commands::media {
namespace {

using app::json;

constexpr auto kDownloadTimeout = std::chrono::seconds(3600);
constexpr int kDownloadMaxRedirects = 5;

// A Content-Length value: digits with at most one leading "+", no overflow;
// anything else is 0, unknown.
std::uint64_t announced_length(const platform::HttpHeaders& headers) {
  auto value = platform::find_header(headers, "content-length");
  if (!value) return 0;
  std::string_view v = *value;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

// The body on its way to the temporary file. Bytes are gathered into one
// 256 KiB buffer and written a full buffer at a time (the last one holds
// the rest), so the progress cadence depends on the bytes alone, not on how
// the network delivered them.
class Transfer {
 public:
  Transfer(const app::AppHandle& app, const std::string& track_id, std::filesystem::path temporary)
      : m_app(app), m_track_id(track_id), m_temporary(std::move(temporary)), m_buffer(kDownloadBufferSize) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Status begin(const platform::HttpResponseHead& head) {
    m_total = announced_length(head.headers);
    auto file = platform::FileWriter::create(m_temporary);
    if (!file) return std::move(file).take_error();
    m_file.emplace(std::move(file).value());
    m_created = true;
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

  // Writes what is left in the buffer: the last, short read.
  Status finish() { return m_filled > 0 ? write_buffer() : Status{}; }

  // Closes the file, reporting a failed close.
  Status close() {
    if (!m_file) return {};
    auto st = m_file->close();
    m_file.reset();
    return st;
  }

  bool created() const { return m_created; }
  std::uint64_t received() const { return m_received; }
  std::uint64_t arrived() const { return m_received + m_filled; }
  std::uint64_t total() const { return m_total; }

  void emit(std::uint64_t total) const {
    m_app.emit(kDownloadProgressEvent, json{{"trackId", m_track_id}, {"received", m_received}, {"total", total}});
  }

 private:
  Status write_buffer() {
    if (auto st = m_file->write(ByteView(m_buffer).first(m_filled)); !st) return st;
    m_received += m_filled;
    m_filled = 0;
    if (m_received - m_last > kDownloadProgressStep) {
      emit(m_total);
      m_last = m_received;
    }
    return {};
  }

  const app::AppHandle& m_app;
  const std::string& m_track_id;
  std::filesystem::path m_temporary;
  Bytes m_buffer;
  std::size_t m_filled = 0;
  std::optional<platform::FileWriter> m_file;
  bool m_created = false;
  std::uint64_t m_received = 0;
  std::uint64_t m_last = 0;
  std::uint64_t m_total = 0;
};

// Holds a download's claim on its temporary file for as long as it runs.
class TemporaryClaim {
 public:
  TemporaryClaim(DownloadsState& state, std::filesystem::path path)
      : m_state(state), m_path(std::move(path)), m_held(m_state.claim_temporary(m_path)) {}
  TemporaryClaim(const TemporaryClaim&) = delete;
  TemporaryClaim& operator=(const TemporaryClaim&) = delete;
  ~TemporaryClaim() {
    if (m_held) m_state.release_temporary(m_path);
  }
  bool held() const { return m_held; }

 private:
  DownloadsState& m_state;
  std::filesystem::path m_path;
  bool m_held;
};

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
    if (check_file_name(e.file) && platform::metadata(dir / e.file).ok()) out.push_back(e.to_json());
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

std::string temporary_name(std::string_view file) {
  const auto dot = file.rfind('.');
  std::string out(dot == std::string_view::npos ? file : file.substr(0, dot));
  out.append(".part");
  return out;
}

Result<std::uint64_t> download_job(const app::AppHandle& app, const std::string& url, const std::string& track_id,
                                   const std::filesystem::path& destination, const std::filesystem::path& temporary) {
  Transfer t(app, track_id, temporary);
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
    if (t.created() && err.kind == platform::HttpError::Kind::Transport && t.total() != 0 &&
        t.arrived() < t.total()) {
      // The body stopped before its announced length.
      (void)t.close();
      platform::remove_file_quietly(temporary);
      return fail(std::string(kDownloadUnfinished));
    }
    return fail(err.text());  // a partial file stays with what was written
  }
  if (auto st = t.finish(); !st) return std::move(st).take_error();
  if (auto st = t.close(); !st) return std::move(st).take_error();
  if (!t.created()) {
    // Every answer that reaches the sink has a head; the file must exist
    // for the rename all the same.
    if (auto st = platform::create_empty_file(temporary); !st) return std::move(st).take_error();
  }
  if (t.total() != 0 && t.received() != t.total()) {
    platform::remove_file_quietly(temporary);
    return fail(std::string(kDownloadUnfinished));
  }
  if (auto st = platform::rename_file(temporary, destination); !st) return std::move(st).take_error();
  t.emit(t.received());
  return t.received();
}

Result<OfflineEntry> download_track(const app::AppHandle& app, DownloadsState& state, const DownloadArgs& args) {
  SONVEX_TRY(user, parse_id(args.user_id));
  if (!Uuid::parse(args.track_id)) return fail(std::string(kInvalidId));  // kept as sent
  SONVEX_TRY(file, check_file_name(args.file));
  SONVEX_TRY(dir, offline_dir(app, user));
  const auto destination = dir / file;
  const auto temporary = dir / temporary_name(file);

  // Two downloads writing one temporary file would record a mix of both.
  TemporaryClaim claim(state, temporary);
  if (!claim.held()) return fail(std::string(kAlreadyDownloading));

  auto written = app.runtime().run_blocking(
      [&] { return download_job(app, args.url, args.track_id, destination, temporary); });
  if (!written) return std::move(written).take_error();

  OfflineEntry entry{args.track_id, file, *written, unix_seconds_now(), args.track, args.grant};
  auto lock = state.lock_manifests();
  SONVEX_TRY(entries, read_manifest(app, user));
  std::erase_if(entries, [&](const OfflineEntry& e) { return e.track_id == entry.track_id; });
  entries.push_back(entry);
  if (auto st = write_manifest(app, user, entries); !st) return std::move(st).take_error();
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
