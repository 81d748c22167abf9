#pragma once
// The per-user list of offline copies, `manifest.json` in the user's offline
// directory: one compact JSON array of entries in the order they were added,
//
//   [{"trackId":"…","file":"….flac","size":123,"downloadedAt":1700000000,"track":{…},"grant":null},…]
//
// rewritten whole through a temporary file and a rename, so that a reader
// sees either the old list or the new one. Nothing is cached in memory.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "app/json_decode.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace sonvex::commands::media {

inline constexpr std::string_view kManifestName = "manifest.json";

struct OfflineEntry {
  std::string track_id;  // exactly as the page sent it; entries are replaced and removed by it
  std::string file;      // the copy's name in the offline directory
  std::uint64_t size = 0;
  std::uint64_t downloaded_at = 0;  // Unix seconds
  app::json track;                  // the page's record, kept unchanged
  app::json grant;                  // the page's key grant, or null

  // Keys in the order trackId, file, size, downloadedAt, track, grant.
  app::json to_json() const;
};

// The process-wide lock around every read-modify-write of any user's
// manifest, and around putting a downloaded copy in place; never held
// during a transfer. It also knows which destinations downloads are
// filling, so that two downloads never fill one.
class DownloadsState {
 public:
  std::unique_lock<std::mutex> lock_manifests() { return std::unique_lock(m_manifests); }

  // Claims a copy's destination for one download; false while another holds it.
  bool claim_destination(const std::filesystem::path& path);
  void release_destination(const std::filesystem::path& path);

 private:
  std::mutex m_manifests;
  std::mutex m_claims_mutex;
  std::set<std::filesystem::path> m_claims;
};

// The entries of manifest bytes. Accepted: one JSON array surrounded by
// nothing but JSON white space, whose every element is an entry (an object,
// or an array of the six fields in order) with trackId, file, size,
// downloadedAt and track, grant optional (null), other keys ignored and no
// key given twice. Anything else is refused with the reason.
Result<std::vector<OfflineEntry>> parse_manifest(std::string_view bytes);
std::string serialize_manifest(const std::vector<OfflineEntry>& entries);

// The user's entries in file order. A missing manifest is an empty list; one
// that cannot be read or parsed is an error, never an empty list, so that
// the next rewrite cannot wipe what it held.
Result<std::vector<OfflineEntry>> read_manifest(const app::AppHandle& app, const Uuid& user_id);

// Replaces the user's manifest. A failed write or rename leaves the
// temporary file behind and the manifest as it was.
Status write_manifest(const app::AppHandle& app, const Uuid& user_id, const std::vector<OfflineEntry>& entries);

}  // namespace sonvex::commands::media
