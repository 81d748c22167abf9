#pragma once
// Offline copies: listing, removal, and the download of a track's stored
// file (encrypted or not, byte for byte) into the user's offline directory.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_handle.hpp"
#include "app/json_decode.hpp"
#include "commands/media/manifest.hpp"
#include "common/result.hpp"

namespace sonvex::commands::media {

inline constexpr std::string_view kDownloadProgressEvent = "download-progress";
inline constexpr std::string_view kDownloadUnfinished = "The download didn't finish. Try again.";
inline constexpr std::string_view kAlreadyDownloading = "This track is already downloading.";
inline constexpr std::string_view kPartOfTheTrack = "The server sent only part of the track.";
// Followed by the status and ").".
inline constexpr std::string_view kNotTheTrack = "The server sent something other than the track (HTTP status ";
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

// The stem of a download's temporary file: the name without its last
// extension (everything from its last "."), or the whole name without one.
// The file itself is "<stem>.<random>.part", created exclusively.
std::string temporary_stem(std::string_view file);

// A complete download in its temporary file, written to the disk and
// closed. The file is removed with this object unless moved into place.
class CompleteDownload {
 public:
  CompleteDownload(std::filesystem::path temporary, std::uint64_t size)
      : m_temporary(std::move(temporary)), m_size(size) {}
  CompleteDownload(CompleteDownload&& o) noexcept
      : m_temporary(std::exchange(o.m_temporary, {})), m_size(o.m_size) {}
  CompleteDownload& operator=(CompleteDownload&&) = delete;
  CompleteDownload(const CompleteDownload&) = delete;
  ~CompleteDownload();

  std::uint64_t size() const { return m_size; }
  const std::filesystem::path& temporary() const { return m_temporary; }
  // Renames the file onto `destination`, replacing a file there.
  Status move_to(const std::filesystem::path& destination);

 private:
  std::filesystem::path m_temporary;  // empty once moved
  std::uint64_t m_size;
};

// The blocking transfer: GET `url` (http or https, redirects too, 3600 s for
// the whole exchange) into a new temporary file in `dir`, with progress
// events. Only the whole file is taken: a 200, or a 206 whose Content-Range
// covers the file, with a body that ended where its framing says (its
// Content-Length, the last chunk, the Content-Range's length; with none of
// them, HTTP/1.1 ends the body at a clean close of the connection, and a
// reset is a break). Anything else fails, and the temporary file goes.
Result<CompleteDownload> download_job(const app::AppHandle& app, const std::string& url, const std::string& track_id,
                                      const std::filesystem::path& dir, std::string_view stem);

// The command body after `args` is decoded: the transfer on the blocking
// pool, then, under the lock, the copy put in place between two manifest
// writes: first without the entries it replaces (the same trackId, or the
// same file), then with its own. Whenever the program stops, each entry
// describes its file, or the copy has no entry yet.
Result<OfflineEntry> download_track(const app::AppHandle& app, DownloadsState& state, const DownloadArgs& args);

}  // namespace sonvex::commands::media

template <>
struct sonvex::app::JsonDecode<sonvex::commands::media::DownloadArgs> {
  static Result<sonvex::commands::media::DownloadArgs> decode(const json& v);
};
