/*
 * Turns the bytes of a user's manifest into entries and back, and keeps the set of destinations
 * that running downloads have claimed. A read passes the file through parse_manifest, where one
 * bad entry refuses the whole list; a write serializes the full list and replaces the file.
 * Neither takes the manifest lock itself, so a caller that changes the list must hold
 * lock_manifests() from its read to its write, or a concurrent change is lost.
 */
#include "commands/media/manifest.hpp"

#include "commands/media/offline_dir.hpp"
#include "platform/file_system.hpp"

namespace sonvex::commands::media {
namespace {

using app::json;

constexpr std::string_view kDamaged = "The list of offline copies is damaged: ";
constexpr std::string_view kUnreadable = "Couldn't read the list of offline copies: ";

// An absent grant becomes null here, and to_json writes the key regardless, so the next rewrite of
// such an entry gains "grant":null.
Result<OfflineEntry> decode_entry(const json& v) {
  OfflineEntry e;
  std::optional<json> grant;
  auto st = app::decode_record(v, "struct OfflineEntry",
                               {app::field("trackId", e.track_id), app::field("file", e.file),
                                app::field("size", e.size), app::field("downloadedAt", e.downloaded_at),
                                app::field("track", e.track), app::field("grant", grant)});
  if (!st) return std::move(st).take_error();
  e.grant = grant ? std::move(*grant) : json();
  return e;
}

}  // namespace

json OfflineEntry::to_json() const {
  json j = json::object();
  j["trackId"] = track_id;
  j["file"] = file;
  j["size"] = size;
  j["downloadedAt"] = downloaded_at;
  j["track"] = track;
  j["grant"] = grant;
  return j;
}

// The insert is both test and claim under one lock, so of two downloads racing for a path just one
// gets true.
bool DownloadsState::claim_destination(const std::filesystem::path& path) {
  std::lock_guard lock(m_claims_mutex);
  return m_claims.insert(path).second;
}

// Only for a caller whose claim succeeded: a refused one releasing the path would free the other
// download's claim.
void DownloadsState::release_destination(const std::filesystem::path& path) {
  std::lock_guard lock(m_claims_mutex);
  m_claims.erase(path);
}

Result<std::vector<OfflineEntry>> parse_manifest(std::string_view bytes) {
  // The reader would skip a byte-order mark; the format has none.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return fail("it is not valid JSON");

  // The parser keeps the last of repeated keys; an entry must not have any.
  struct Level {
    bool object;
    std::set<std::string> keys;
  };
  // The open containers, outermost first: size 1 is inside the list, size 2 inside an entry. Keys
  // deeper down, as within `track`, are not checked. For [5,{"file":"a","file":"b"}] the scalar
  // makes `entry` 1, the object makes it 2, and the second "file" is reported for entry 2.
  std::vector<Level> levels;
  std::size_t entry = 0;
  std::string repeated;
  std::size_t repeated_in = 0;
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        levels.push_back({event == json::parse_event_t::object_start, {}});
        if (levels.size() == 2) ++entry;
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!levels.empty()) levels.pop_back();
        break;
      case json::parse_event_t::key:
        if (levels.size() == 2 && levels.back().object && repeated.empty() &&
            !levels.back().keys.insert(parsed.get<std::string>()).second) {
          repeated = parsed.get<std::string>();
          repeated_in = entry;
        }
        break;
      case json::parse_event_t::value:
        if (levels.size() == 1) ++entry;  // a scalar entry
        break;
    }
    // True keeps the value; the callback only watches.
    return true;
  };
  // With exceptions off, malformed or empty input comes back as a discarded value.
  const json doc = json::parse(bytes.begin(), bytes.end(), watch, false);
  if (doc.is_discarded()) return fail("it is not valid JSON");
  if (!doc.is_array()) return fail("it is not a list");
  if (!repeated.empty()) {
    return fail("entry " + std::to_string(repeated_in) + ": duplicate field `" + repeated + "`");
  }
  std::vector<OfflineEntry> out;
  out.reserve(doc.size());
  for (std::size_t i = 0; i < doc.size(); ++i) {
    auto e = decode_entry(doc[i]);
    if (!e) return fail("entry " + std::to_string(i + 1) + ": " + e.error());
    out.push_back(std::move(e).value());
  }
  return out;
}

std::string serialize_manifest(const std::vector<OfflineEntry>& entries) {
  json doc = json::array();
  for (const auto& e : entries) doc.push_back(e.to_json());
  // Invalid UTF-8 in a string is written as U+FFFD; the default handler would throw.
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<std::vector<OfflineEntry>> read_manifest(const app::AppHandle& app, const Uuid& user_id) {
  auto dir = offline_dir(app, user_id);
  if (!dir) return std::move(dir).take_error();
  auto bytes = platform::read_file_if_exists(*dir / kManifestName);
  if (!bytes) return fail(std::string(kUnreadable) + bytes.error());
  // The outer result is a failed read, the inner optional a missing file.
  if (!*bytes) return std::vector<OfflineEntry>{};
  auto entries = parse_manifest(as_text(**bytes));
  if (!entries) return fail(std::string(kDamaged) + entries.error());
  return entries;
}

Status write_manifest(const app::AppHandle& app, const Uuid& user_id, const std::vector<OfflineEntry>& entries) {
  auto dir = offline_dir(app, user_id);
  if (!dir) return std::move(dir).take_error();
  return platform::write_file_replacing(*dir / kManifestName, serialize_manifest(entries));
}

}  // namespace sonvex::commands::media
