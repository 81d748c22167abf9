#pragma once
// Offline copies: listing, removal, and the download of a track's stored
// file (encrypted or not, byte for byte) into the user's offline directory.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/json_decode.hpp"
#include "commands/media/manifest.hpp"
#include "common/result.hpp"

namespace sonvex::commands::media {

inline constexpr std::string_view kDownloadProgressEvent = "download-progress";
inline constexpr std::string_view kDownloadUnfinished = "The download didn't finish. Try again.";
inline constexpr std::string_view kAlreadyDownloading = "This track is already downloading.";
inline constexpr std::uint64_t kDownloadBufferSize = 262144;
// An event when more than this has been written since the last one.
inline constexpr std::uint64_t kDownloadProgressStep = 524288;

struct DownloadArgs {
  std::string user_id;
  std::string track_id;  // kept in the entry and the events as sent
  std::string url;
  std::string file;
  app::json track;  // stored unchanged; required, null allowed
  app::json grant;  // stored unchanged; absent counts as null
};

// The entries whose file is still there, in manifest order; nothing is
// rewritten and no lock is taken.
Result<app::json> downloads_list(const app::AppHandle& app, std::string_view user_id);

// Deletes the file of every entry with this trackId (byte for byte) and
// rewrites the manifest without them.
Status download_remove(const app::AppHandle& app, DownloadsState& state, std::string_view user_id,
                       std::string_view track_id);

// The temporary file of a download: the name with everything after its last
// "." replaced by "part", or ".part" appended when it has no dot.
std::string temporary_name(std::string_view file);

// The blocking transfer: GET `url` (http or https, redirects too, 3600 s for
// the whole exchange) into `temporary`, then rename it onto `destination`,
// with progress events. The number of bytes written.
Result<std::uint64_t> download_job(const app::AppHandle& app, const std::string& url, const std::string& track_id,
                                   const std::filesystem::path& destination, const std::filesystem::path& temporary);

// The command body after `args` is decoded: the transfer on the blocking
// pool, then the manifest update under the lock.
Result<OfflineEntry> download_track(const app::AppHandle& app, DownloadsState& state, const DownloadArgs& args);

}  // namespace sonvex::commands::media

template <>
struct sonvex::app::JsonDecode<sonvex::commands::media::DownloadArgs> {
  static Result<sonvex::commands::media::DownloadArgs> decode(const json& v);
};
