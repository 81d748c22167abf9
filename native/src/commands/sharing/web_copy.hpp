#pragma once
// The web copy: a track's plaintext stored unencrypted in the `tracks`
// bucket under "<userId>/web/<trackId>.<ext>", so that its owner can play it
// in an ordinary browser. The encrypted file is read wherever it is, decrypted
// chunk by chunk and streamed into one storage upload; the plaintext never
// touches the disk and never sits in memory whole.
//
//   command task                          blocking pool (web_copy_job)
//   decode -> ids -> path -> headers  ->  file key -> header check -> private session
//   -> resolve_source                     -> POST <supabaseUrl>/storage/v1/object/tracks/<path>
//                                            body: StreamBody(session, 0, total)
//
// The session is the job's alone: it never enters the playback server's
// table, and its file key is wiped when the job ends.

#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/json_decode.hpp"
#include "commands/keys/track_keys.hpp"
#include "commands/media/track_source.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "playback/session.hpp"

namespace sonvex::commands::sharing {

inline constexpr std::string_view kInvalidWebCopyPath = "Invalid web copy path";

// The `args` of web_copy_upload; all nine fields required, `encryption` not null.
struct WebCopyArgs {
  std::string user_id;
  std::string track_id;
  media::SourceArg source;
  keys::EncryptionInfo encryption;
  std::string path;
  std::string content_type;
  std::string supabase_url;
  std::string anon_key;      // sent as a header only
  std::string access_token;  // sent as a header only
};

// What the blocking job is handed.
struct WebCopyJob {
  Uuid user_id;
  Uuid track_id;
  keys::EncryptionInfo encryption;
  playback::TrackSource source;
  std::string path;
  std::string content_type;
  std::string supabase_url;
  std::string anon_key;
  std::string access_token;
};

// The object path rule. It goes into the URL as it is, so beyond the prefix
// "<user>/web/<track>." (lower-case hyphenated ids) the extension must be 1
// to 16 ASCII letters or digits: nothing that could escape, add a query or a
// fragment, or climb out of the user's folder.
bool web_copy_path_ok(std::string_view path, const Uuid& user_id, const Uuid& track_id);

// The whole command after decoding: null's success, or the message.
Status web_copy_upload(const app::AppHandle& app, const WebCopyArgs& args);

// Reads, decrypts and uploads; runs on the blocking pool.
Status web_copy_job(const WebCopyJob& job);

}  // namespace sonvex::commands::sharing

// Decoded as "struct WebCopyArgs": an object by exact key, or an array of
// the nine fields in declared order.
template <>
struct sonvex::app::JsonDecode<sonvex::commands::sharing::WebCopyArgs> {
  static Result<sonvex::commands::sharing::WebCopyArgs> decode(const json& v);
};
