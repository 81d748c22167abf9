#pragma once
// Where the page says a track's bytes are, and the one rule that turns that
// into a track source (a remote URL or a local path), shared by playback and
// the web copy.
//
//   {"kind": "local",  "file": "<name in the offline directory>"}
//   {"kind": "remote", "url": "<signed storage URL>"}
//   {"kind": "synced"}                        the original in a watched folder
//
// Also accepted as an array: ["local", "<name>"], ["remote", "<url>"],
// ["synced"]. Other keys of the object are ignored; neither text is checked
// while decoding.

#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/json_decode.hpp"
#include "commands/keys/track_keys.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "playback/session.hpp"

namespace sonvex::commands::media {

inline constexpr std::string_view kOriginalMoved = "This track's original file has moved or changed.";

struct SourceArg {
  enum class Kind { Local, Remote, Synced };
  Kind kind = Kind::Synced;
  std::string text;  // Local: the file name; Remote: the URL; Synced: empty
};

// The `args` of playback_open.
struct OpenArgs {
  std::string user_id;
  std::string track_id;
  std::optional<std::string> format;
  SourceArg source;
  std::optional<keys::EncryptionInfo> encryption;
};

// Remote: the URL as sent. Local: the user's offline directory (created when
// missing; its failure text is the answer), then the file name rule ("Invalid
// file name"); the file need not exist. Synced: the track's original through
// folder sync, with both id texts exactly as the page sent them; none is
// kOriginalMoved. Runs on the command's task, before any work of its own.
Result<playback::TrackSource> resolve_source(const app::AppHandle& app, const SourceArg& source, const Uuid& user_id,
                                             std::string_view user_text, std::string_view track_text);

}  // namespace sonvex::commands::media

template <>
struct sonvex::app::JsonDecode<sonvex::commands::media::SourceArg> {
  static Result<sonvex::commands::media::SourceArg> decode(const json& v);
};
template <>
struct sonvex::app::JsonDecode<sonvex::commands::media::OpenArgs> {
  static Result<sonvex::commands::media::OpenArgs> decode(const json& v);
};
